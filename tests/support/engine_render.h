// The engine as the render tests drive it through the public API: started
// on a private registry whose plug-in folder links the modules a test names,
// projects over one footage file, and frames rendered into fresh pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project_writer.h"
#include "render_api.h"
#include "test_files.h"

// Points the registry at dir's file "registry", makes dir's folder "plugins"
// with a link to each module file given, names it the plug-in folder and
// starts the engine. False when any step fails.
bool StartEngineForTest(const TempDir& dir, const std::vector<std::string>& moduleFiles = {});

// The header of a width x height project and its one footage file; with a
// frame table, the numbered sequence that file starts.
void BeginFootageProject(ProjectWriter& w, int width, int height, const std::string& footage,
                         const std::vector<int32_t>& sequenceTable = {});

// One frame (a frame number at 30 per second) of a project rendered at
// width x height; the pixels start as 0xAB, so what the renderer left out
// shows. The answer of VQ_GetFrame goes to *answer when asked for, else
// it must be 1.
std::vector<uint8_t> RenderProjectFrame(const std::vector<uint8_t>& project, int width, int height, double frame = 0,
                                        VQQuality quality = VQ_QUALITY_FULL, long* answer = nullptr);
