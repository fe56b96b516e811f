/*
 * Routes every alert, message and question hook to the debug log through HdcMessageRun, prefixed
 * with its kind. The catalog-id forms first look up their format with GetStringZev, and the
 * question hooks always return 1.
 */
#include "ui_hooks.h"

#include <cstdarg>
#include <cstdio>

#include "zev_strings.h"

namespace {

void LogMessage(const char* kind, const char* format, va_list args) {
  // Text beyond 511 characters is cut off by vsnprintf; a null format logs an empty text.
  char text[512];
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  HdcMessageRun("%s: %s", kind, text);
}

}  // namespace

void StopAlertZev(unsigned long catalogId, ...) {
  va_list args;
  va_start(args, catalogId);
  LogMessage("alert", GetStringZev(uint32_t(catalogId)), args);
  va_end(args);
}

void StopAlertZev(char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessage("alert", format, args);
  va_end(args);
}

void UserMessageZev(unsigned long catalogId, ...) {
  va_list args;
  va_start(args, catalogId);
  LogMessage("message", GetStringZev(uint32_t(catalogId)), args);
  va_end(args);
}

void UserMessageZev(char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessage("message", format, args);
  va_end(args);
}

int AskUserZev(unsigned long catalogId, ...) {
  va_list args;
  va_start(args, catalogId);
  LogMessage("question", GetStringZev(uint32_t(catalogId)), args);
  va_end(args);
  return 1;
}

int AskUserZev(char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessage("question", format, args);
  va_end(args);
  return 1;
}
