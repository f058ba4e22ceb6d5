/*
 * Hands out a super resolution factory that lists no variants and creates no upscaler, unless a
 * test has stored its own maker, which then takes over the whole creation once the arguments pass
 * the null checks.
 */
#include <atomic>

#include "Diligent/SuperResolution.h"
#include "common_vk.h"

namespace Diligent {
namespace {

// No vendor runtime on this platform: the factory exists but offers nothing.
class NoVariants final : public ObjectBase<ISuperResolutionFactory> {
 public:
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_Unknown) {
      *pp = this;
      AddRef();
    }
  }
  void EnumerateVariants(Uint32& n, SuperResolutionInfo*) override { n = 0; }
  void GetSourceSettings(const SuperResolutionSourceSettingsAttribs&, SuperResolutionSourceSettings& s) override {
    s = {};
  }
  void CreateSuperResolution(const SuperResolutionDesc&, ISuperResolution** pp) override {
    if (pp) *pp = nullptr;
  }
};

std::atomic<SuperResolutionFactoryMaker> g_test_maker{nullptr};

}  // namespace

bool CreateSuperResolutionFactory(IRenderDevice* pDevice, ISuperResolutionFactory** ppFactory, bool EnableRuntimeLog) {
  if (!ppFactory) return false;
  *ppFactory = nullptr;
  if (!pDevice) return false;
  // One load serves both the test and the call, so a concurrent reset to null cannot slip in
  // between. The maker's result is returned unchanged.
  if (SuperResolutionFactoryMaker make = g_test_maker.load()) return make(pDevice, EnableRuntimeLog, ppFactory);
  *ppFactory = MakeObject<NoVariants>();
  return true;
}

void SetSuperResolutionFactoryForTesting(SuperResolutionFactoryMaker Make) { g_test_maker.store(Make); }

}  // namespace Diligent
