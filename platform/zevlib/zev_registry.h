// Registry values as ZevLib reads them.
#pragma once

// path is a key path and value name joined by a backslash
// ("Software\Orvani\Velmora\PluginDir"); the current user's value is taken
// first, then the machine's. Copies the value into out and answers 1; 0
// (with out empty) when it is missing or does not fit.
int GetRegistryValueZev(const char* path, char* out, int outSize);
