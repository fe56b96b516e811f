// Registry values as ZevLib reads them.
#pragma once

// path is a key path and value name joined by a backslash
// ("Software\Orvani\Velmora\PluginDir"); the current user's value is taken
// first, then the machine's. Copies the value into out and answers 1; 0
// (with out empty) when it is missing or does not fit.
int GetRegistryValueZev(const char* path, char* out, int outSize);

// A registry file that is there but cannot be read is taken as one without
// values; this names it, with the cause, in a warning on standard error
// (see zev_settings.h), once for its name:
//   VELMORA_REGISTRY="<file>" cannot be read (<cause>); reading no registry values
// or, for the file found by default, "the registry file <file> cannot be
// read ...". Nothing when it can be read or is not there. The readers call
// it when a value is missing, so a missing value is not taken for the
// cause.
void WarnUnreadableRegistryZev();
