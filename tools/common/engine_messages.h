// The tools' words for what the engine could not load or left out: why a
// project or footage did not load, and which effects a loaded project is
// rendered without. Every tool that loads projects through the engine says
// these the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SkippedPluginFile;
struct UnusableEffect;

// Why a frame of width x height cannot be made (its bytes beyond what the
// engine's bitmaps count); "" when it can.
std::string FrameSizeRefusal(int width, int height);

// Why the regular file at path did not load, as words that follow
// "cannot load <path>: ". error is the ZevLib environment's error code
// after the load (-1 when none was set); the reason the clip layer or a
// format module noted (LastRefusalZev) is taken too, so the caller clears
// both before the load. A project (it starts with the project magic) whose
// reading failed names the footage that cannot be opened; footage no format
// module reads, when none is loaded at all, names the folder they were
// looked for in. "Damaged" is said only of a file found damaged.
std::string LoadFailure(const char* path, int32_t error);

// Warns, on standard error, of the effects a loaded project is rendered
// without: "<tool>: warning: no effect module provides X; the objects that
// use it are left out" for each missing one, then (when any is missing) each
// plug-in file the engine's scan skipped, which may be the one that provides
// it, then each effect whose plug-in could not be set up. The lists are the
// engine's (EffectOperator_TakeMissing, EffectRegistry_SkippedFiles,
// EffectOperator_TakeUnusable); names are printed escaped.
void PrintLeftOutEffects(const char* tool, const std::vector<std::string>& missing,
                         const std::vector<SkippedPluginFile>& skipped, const std::vector<UnusableEffect>& unusable);
