/*
 * Runs the engine as a render library: reference-counted start and stop, an open-dialog filter
 * list built from the loadable format modules, loading a project from memory, a path or a
 * descriptor, frame rendering into a caller's bitmap, and document queries. Each successful load
 * ends in FinishLoad, which moves every document out of the engine's list into a LoadedProject
 * that the caller owns until VQ_FreeDocument. VQ_GetFrame puts those documents back into the
 * engine's list for one render and takes them out again afterwards. VQ_Initialize has to have
 * succeeded before any load or render.
 */
#include "render_api.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "builtin_effects.h"
#include "document.h"
#include "draw_mode.h"
#include "effect_registry.h"
#include "engine.h"
#include "format_module.h"
#include "notify.h"
#include "object_node.h"
#include "project_file.h"
#include "render_driver.h"
#include "string_catalog.h"
#include "undo.h"

namespace {

// INT32_MAX milliseconds, passed as a time budget so that cache trimming and frame renders never
// stop early.
constexpr int32_t kWholeBudgetMs = 2147483647;
constexpr char kPluginDirKey[] = "Software\\Orvani\\Velmora\\PluginDir";

// The characters of an extension code, high byte first, up to the first 0.
std::string ExtensionText(uint32_t code) {
  // Only shifts 24, 16 and 8 are read, so the low byte is ignored and the result has at most three
  // characters; for example, bytes 'T','I','F',0 give "TIF".
  std::string ext;
  for (int shift = 24; shift >= 8; shift -= 8) {
    char c = char((code >> shift) & 0xFF);
    if (!c) break;
    ext += c;
  }
  return ext;
}

bool Loadable(FormatModuleDesc* desc) {
  if (!desc->Capabilities) return false;
  // Only the low eight capability bits count, and a module with no Capabilities callback is never
  // offered.
  uint32_t caps = desc->Capabilities(desc) & 0xFF;
  return (caps & FORMAT_CAP_LOADABLE) && !(caps & FORMAT_CAP_HIDDEN);
}

template <typename Fn>
void ForEachLoadable(Fn fn) {
  ZevEnvironment* env = g_Engine.environment;
  if (!env) return;
  // Walks the list up to its tail sentinel, the node whose succ is null; the cast treats each list
  // node as the start of its FormatModuleDesc.
  for (Node* n = env->formatModules.head; n->succ; n = n->succ) {
    auto* desc = reinterpret_cast<FormatModuleDesc*>(n);
    if (Loadable(desc)) fn(desc);
  }
}

// Hands every document of the engine's list to a new LoadedProject; the
// working buffers go (they are made again for each render).
LoadedProject* FinishLoad(Document* main) {
  Document_FreeWorkBuffers(main);
  auto* project = static_cast<LoadedProject*>(AllocMemoryZev(sizeof(LoadedProject), MEMF_CLEAR));
  if (!project) {
    // Nobody could free these documents later.
    while (Node* n = g_Engine.documents.head->succ ? g_Engine.documents.head : nullptr)
      Document_Close(reinterpret_cast<Document*>(n));
    g_Engine.current = nullptr;
    return nullptr;
  }
  NewList(&project->documents);
  // AddTail keeps the engine's order, so the project's list matches the order in which the
  // documents were loaded.
  while (Node* n = RemHead(&g_Engine.documents)) {
    Document_FreeWorkBuffers(reinterpret_cast<Document*>(n));
    AddTail(&project->documents, n);
  }
  project->main = main;
  g_Engine.current = nullptr;
  return project;
}

bool DescriptorUsable(const VQBitmapDesc* d) {
  if (!d->pixels || d->width <= 0 || d->height <= 0 || d->depth != 32) return false;
  // Rows may be padded, but never shorter than width x 4 bytes.
  if (int64_t(d->width) * 4 > int64_t(d->rowBytes)) return false;
  // ZevLib bitmaps count their bytes in 32 bits.
  return int64_t(d->width) * d->height * 4 <= INT32_MAX && int64_t(d->rowBytes) * d->height <= INT64_C(1) << 40;
}

}  // namespace

long VQ_Initialize() {
  // Nested starts only count up; each needs its own VQ_Cleanup.
  if (g_Engine.startCount > 0) {
    ++g_Engine.startCount;
    return 1;
  }
  const TagItem tags[] = {{ZEV_INIT_CATALOG, reinterpret_cast<uintptr_t>(StringCatalog_Get())},
                          {ZEV_INIT_DISPLAY, 0},
                          {TAG_DONE, 0}};
  ZevEnvironment* env = InitZev(nullptr, nullptr, nullptr, tags);
  // On failure the count stays as it was, so a later call tries again.
  if (!env) return 0;
  Engine_InitGlobals(env);
  // A host that started ZevLib itself may have loaded the modules already.
  if (List_Empty(&env->formatModules)) InitFormatModulesZev(nullptr);

  char folder[4096];
  if (!GetRegistryValueZev(kPluginDirKey, folder, sizeof folder) || !folder[0]) {
    // The 8 bytes held back fit "/plugins" after the longest folder Engine_ProgramFolder may
    // write; the terminator then lands in the last byte.
    if (Engine_ProgramFolder(folder, sizeof folder - 8))
      std::strcat(folder, "/plugins");
    else
      folder[0] = 0;
  }
  if (folder[0]) Plugins_ScanFolder(folder);
  Engine_RegisterBuiltInEffects();
  PsInfo_Read();
  DrawMode_ApplyCurrent();
  // Set only after every step above has run.
  g_Engine.startCount = 1;
  return 1;
}

void VQ_Cleanup() {
  if (g_Engine.startCount <= 0) return;
  // Only the call that takes the count to zero tears the engine down; further calls at zero do
  // nothing.
  if (--g_Engine.startCount > 0) return;
  Engine_FreeGlobals();
  CleanUpWindowsZev();
  Notify_FreeListeners();
  CleanUpZev();
  g_Engine.environment = nullptr;
}

long VQ_GetLoadFormatsSize() {
  // Gives an upper bound on VQ_GetLoadFormats' output: each extension adds at most 24 bytes (twice
  // in the "all" list, twice in its module's pattern), and each module adds its name plus 5. With
  // no loadable modules, both come to 89 bytes.
  long size = long(std::strlen("All Acceptable Files (") + std::strlen("*.vqp;"));
  ForEachLoadable([&](FormatModuleDesc* desc) {
    size += 24L * desc->ExtensionCount + long(std::strlen(desc->node.name ? desc->node.name : "")) + 5;
  });
  size += long(std::strlen("Velmora Project (*.vqp)") + std::strlen("*.vqp") + std::strlen("All Files (*.*)") +
               std::strlen("*.*")) +
          15;
  return size;
}

// out must hold at least VQ_GetLoadFormatsSize() bytes; nothing is checked here.
void VQ_GetLoadFormats(char* out) {
  if (!out) return;
  std::string all = "*.vqp;";
  std::string modules;  // description and pattern of each module, NULs included
  ForEachLoadable([&](FormatModuleDesc* desc) {
    std::string patterns;
    for (int32_t i = 0; i < desc->ExtensionCount; ++i) {
      std::string item = "*." + ExtensionText(desc->Extensions[i]);
      all += item + ";";
      patterns += (i ? ";" : "") + item;
    }
    modules += std::string(desc->node.name ? desc->node.name : "") + " (" + patterns + ")";
    modules += '\0';
    modules += patterns;
    modules += '\0';
  });
  // Drops the last ';'; "all" always holds at least "*.vqp;".
  all.pop_back();
  std::string text = "All Acceptable Files (" + all + ")";
  text += '\0';
  text += all;
  text += '\0';
  text += "Velmora Project (*.vqp)";
  text += '\0';
  text += "*.vqp";
  text += '\0';
  text += modules;
  text += "All Files (*.*)";
  text += '\0';
  text += "*.*";
  text += '\0';
  // Pairs of NUL-terminated description and pattern strings; the extra NULs end the list.
  text.append(4, '\0');
  std::memcpy(out, text.data(), text.size());
}

void* VQ_ParseProject(void* data, long size) {
  if (!data || size <= 0) return nullptr;
  ZevFileInfo* file = OpenFileinMemoryZev(data, size, ZEV_READ);
  if (!file) return nullptr;
  // Set before reading so that the readers see a render-API load.
  g_Engine.renderApi = 1;
  LoadedProject* project = nullptr;
  if (Project_Read(file, nullptr, nullptr) && g_Engine.current) {
    Document* main = g_Engine.current;
    // A project read from memory has no file behind it, so its spec is released.
    FreeFileSpecZev(main->spec);
    main->spec = nullptr;
    project = FinishLoad(main);
  }
  CloseFileZev(file);
  // Cleared on every path, including a failed read that left a document current.
  g_Engine.current = nullptr;
  return project;
}

void* VQ_LoadProject(char* path) {
  ZevFileSpec* spec = MakeFileSpecZev(path);
  if (!spec) return nullptr;
  g_Engine.renderApi = 1;
  int isProject = 0;
  if (Project_Open(spec, &isProject) && g_Engine.current) {
    Document* main = g_Engine.current;
    FreeFileSpecZev(main->spec);
    // The main document takes over spec.
    main->spec = spec;
    return FinishLoad(main);
  }
  g_Engine.current = nullptr;
  // A file that had the project header but failed to read gets no retry as footage.
  if (isProject) {
    FreeFileSpecZev(spec);
    return nullptr;
  }
  // Each render makes the buffers of its own size: none of the footage's.
  Document* footage = Document_Open(spec, 0, 1);
  FreeFileSpecZev(spec);
  return footage ? FinishLoad(footage) : nullptr;
}

void* VQ_LoadProject(void* fileHandle) {
  // A descriptor of 0 reads as a null handle and is refused.
  if (!fileHandle) return nullptr;
  intptr_t fd = reinterpret_cast<intptr_t>(fileHandle);
  if (fd < 0 || fd > INT32_MAX) return nullptr;
  auto* file = static_cast<ZevFileInfo*>(AllocMemoryZev(sizeof(ZevFileInfo), MEMF_CLEAR));
  if (!file) return nullptr;
  file->handle = int32_t(fd);
  file->permission = ZEV_READ;
  g_Engine.renderApi = 1;
  int ok = Project_Read(file, nullptr, nullptr);
  FreeMemoryZev(file);  // the descriptor stays the caller's
  // A read that succeeds without leaving a current document yields no project.
  LoadedProject* project = ok && g_Engine.current ? FinishLoad(g_Engine.current) : nullptr;
  g_Engine.current = nullptr;
  return project;
}

void VQ_FreeDocument(void* handle) {
  auto* project = static_cast<LoadedProject*>(handle);
  if (!project) return;
  while (Node* n = RemHead(&project->documents)) {
    auto* doc = reinterpret_cast<Document*>(n);
    // Cleared so that Document_Close sees each document as unmodified.
    doc->flags &= ~DOC_MODIFIED;
    Document_Close(doc);
  }
  FreeMemoryZev(project);
}

long VQ_GetFrame(void* handle, double seconds, VQBitmapDesc* desc, VQQuality quality) {
  auto* project = static_cast<LoadedProject*>(handle);
  if (!project || !desc || !project->main || !DescriptorUsable(desc)) return 0;
  Document* doc = project->main;
  FrameBuffer* fb = doc->frameBuffer;
  if (!fb) return 0;

  ZevBitmap target{};
  target.width = desc->width;
  target.height = desc->height;
  target.depth = desc->depth;
  target.rowBytes = desc->rowBytes;
  target.pixelStep = 4;
  target.data = desc->pixels;
  // Cannot overflow, since DescriptorUsable capped width x height x 4 at INT32_MAX.
  target.byteSize = desc->width * desc->height * 4;
  target.environment = g_Engine.environment;

  if (!Document_EnsureBuffers(doc, &target)) {
    fb->work = nullptr;  // the caller's pixels are not ours to free
    Document_FreeWorkBuffers(doc);
    return 0;
  }

  // Clone sources are looked up in the engine's list during the render.
  Node* before = g_Engine.documents.tailPred;
  int moved = 0;
  while (Node* n = RemHead(&project->documents)) {
    AddTail(&g_Engine.documents, n);
    ++moved;
  }

  double rate = doc->clip ? doc->clip->frameRate : 0.0;
  // Converts seconds to frames: 2.5 s at 24 fps gives a time of 60; with no clip, frame 0.
  doc->time = seconds * rate;
  doc->flags |= DOC_RENDER_API;

  int32_t oldWidth = doc->width, oldHeight = doc->height;
  double oldX = doc->xScale, oldY = doc->yScale;
  int32_t w = desc->width, h = desc->height;
  fb->width = w;
  fb->height = h;
  doc->bounds = ZevRect{0, 0, w, h};
  doc->settings.work = ZevRect{0, 0, w, h};
  doc->width = w;
  doc->height = h;
  // Scales track the resize: a 1920-wide document rendered 960 wide halves xScale until the values
  // are restored below.
  if (oldWidth > 0) doc->xScale *= double(w) / double(oldWidth);
  if (oldHeight > 0) doc->yScale *= double(h) / double(oldHeight);
  doc->settings.quality = quality == VQ_QUALITY_DRAFT ? QUALITY_DRAFT : QUALITY_FULL;
  g_Engine.renderApi = 1;

  Document_MakeCurrent(doc);
  ObjectNodes_SetTime(doc, doc->time);
  Undo_TrimCache(kWholeBudgetMs);
  if (fb->footage) {
    Document_LoadFootageToWork(doc, doc->time);
  } else {
    FillBitmapZev(fb->work, doc->packedBackground);
  }
  // With backgroundReady set and notify clear, Document_RenderFrame takes this as a render-API
  // frame.
  Document_RenderFrame(1, 1, 0, kWholeBudgetMs);
  fb->displayedTime = fb->renderedTime = doc->time;
  g_Engine.current = nullptr;

  doc->width = oldWidth;
  doc->height = oldHeight;
  doc->xScale = oldX;
  doc->yScale = oldY;
  // Detaches the caller's pixels before Document_EndRender sees the buffer.
  fb->work = nullptr;
  Document_EndRender(doc);

  Node* n = before->succ;
  // Returns at most the count moved, stopping at the engine list's tail.
  for (int i = 0; i < moved && n && n->succ; ++i) {
    Node* next = n->succ;
    Remove(n);
    AddTail(&project->documents, n);
    n = next;
  }
  return 1;
}

void VQ_GetDocInfo(void* handle, VQDocumentInfo* info) {
  auto* project = static_cast<LoadedProject*>(handle);
  if (!project || !project->main || !info) return;
  Document* doc = project->main;
  info->width = doc->width;
  info->height = doc->height;
  // lastFrame is zero-based, so a lastFrame of 99 reports 100 frames.
  info->frameCount = doc->activity.lastFrame + 1;
  info->framesPerSecond = doc->clip ? doc->clip->frameRate : 0.0;
  // info->name must hold 64 bytes; longer names are cut to 63 characters.
  std::strncpy(info->name, Document_Name(doc), 63);
  info->name[63] = 0;
}

void VQ_GetBackgroundColor(void* handle, double* red, double* green, double* blue) {
  auto* project = static_cast<LoadedProject*>(handle);
  if (!project || !project->main) return;
  Document* doc = project->main;
  // Each output pointer is optional; a null one is skipped.
  if (red) *red = doc->background[0];
  if (green) *green = doc->background[1];
  if (blue) *blue = doc->background[2];
}
