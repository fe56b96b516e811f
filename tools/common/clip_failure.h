// Why the clip layer could not open a file, in the words every tool uses
// for it, instead of its error number.
#pragma once
#include <cstdint>
#include <string>

// The cause of a failed OpenClipZev of path, from the error it set
// (ZevEnvironment::error) and the refusal it noted (LastRefusalZev): out of
// memory, not found, no format module knows the file, the module for its
// extension could not read it, or the file is damaged (with the module's
// reason). Not escaped.
std::string ClipOpenFailure(const char* path, int32_t error);
