// Checking a module file (effect module, format module, plug-in library)
// before it is loaded: the dynamic loader maps the file's segments as they
// are declared, and touching a page that lies past the end of a file cut
// short kills the process with SIGBUS. A file whose headers do not fit it is
// therefore never handed to the loader.
#pragma once

// Null when the file is a shared object for this machine whose program
// headers, segments and sections all lie within it; else why not, in a
// buffer of the calling thread that lives until its next call. *notElf,
// when given, tells whether the file failed for not starting as an ELF file
// at all.
const char* CheckModuleFileZev(const char* path, bool* notElf = nullptr);
