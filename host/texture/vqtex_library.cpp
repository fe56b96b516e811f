// The plug-in library: the entries the host queries, the class descriptor,
// and what happens when the host loads the library.
#include <dlfcn.h>

#include "engine_binding.h"
#include "hexaform.h"
#include "tex_rollup.h"
#include "tex_strings.h"
#include "texture_link.h"
#include "vqtex.h"
#include "vqtex_chunks.h"

namespace {

class VQTexClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(bool loading) override {
    // A failed start does not stop the creation: the texture shows its
    // placeholder and the next creation tries again.
    EngineBinding_BindForCreation();
    return new VQTex();
  }
  const char* ClassName() override {
    const char* s = TexStrings_Get(IDS_CLASS_NAME);
    name_ = s ? s : "";
    return name_.c_str();
  }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(kVQTexClassIdA, kVQTexClassIdB); }
  const char* Category() override { return TEXMAP_CAT_2D; }

 private:
  std::string name_;
};

VQTexClassDesc g_ClassDesc;
std::string g_Description;

// Library attach: keep the instance for the string table and the rollup's
// resources, register the live link's COM class and start COM.
__attribute__((constructor)) void LibraryAttach() {
  HINSTANCE instance = InstanceOfAddressW32(reinterpret_cast<const void*>(&LibraryAttach));
  TexStrings_Register(instance);
  InitCustomControls(instance);
  TexRollup_RegisterResources(instance);
  Dl_info info;
  const char* own = dladdr(reinterpret_cast<const void*>(&LibraryAttach), &info) && info.dli_fname ? info.dli_fname : "";
  TexLink_ComStart(instance, own);
}

__attribute__((destructor)) void LibraryDetach() { TexLink_ComStop(); }

}  // namespace

HX_LIB_EXPORT const char* LibDescription() {
  const char* s = TexStrings_Get(IDS_LIB_DESCRIPTION);
  g_Description = s ? s : "";
  return g_Description.c_str();
}

HX_LIB_EXPORT int LibNumberClasses() { return 1; }

HX_LIB_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? &g_ClassDesc : nullptr; }

HX_LIB_EXPORT unsigned long LibVersion() { return HEXAFORM_SDK_VERSION; }
