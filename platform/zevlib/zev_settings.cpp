#include "zev_settings.h"

#include <errno.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "printable_text.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::mutex g_warnedLock;

// The value each setting was last warned about. Never destroyed, so that a
// warning at exit still finds it.
std::map<std::string, std::string>& Warned() {
  static auto* warned = new std::map<std::string, std::string>();
  return *warned;
}

}  // namespace

bool ReadWholeNumberZev(const char* text, int64_t least, int64_t most, int64_t* out) {
  if (!text) return false;
  const char* digits = text;
  if (*digits == '-') {
    if (least >= 0) return false;
    ++digits;
  }
  if (!*digits) return false;
  for (const char* c = digits; *c; ++c)
    if (!IsDigit(*c)) return false;
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || v < least || v > most) return false;
  *out = v;
  return true;
}

namespace {

// Whether the subject is to be warned of for this value: not when it was
// warned of last for the same value.
bool FirstWarning(const std::string& subject, const std::string& value) {
  std::lock_guard<std::mutex> hold(g_warnedLock);
  auto [at, added] = Warned().emplace(subject, value);
  if (!added && at->second == value) return false;
  at->second = value;
  return true;
}

}  // namespace

void WarnBadSettingZev(const char* name, const char* value, const char* wrong, const char* instead) {
  const std::string key = name ? name : "", shown = value ? value : "";
  if (!FirstWarning(key, shown)) return;
  std::fprintf(stderr, "%s: warning: %s=\"%s\" %s; %s\n", program_invocation_short_name, key.c_str(),
               PrintableText(shown).c_str(), wrong, instead);
}

void WarnOnceZev(const char* subject, const char* value, const char* text) {
  if (!FirstWarning(std::string("\n") + (subject ? subject : ""), value ? value : "")) return;
  std::fprintf(stderr, "%s: warning: %s\n", program_invocation_short_name, text ? text : "");
}
