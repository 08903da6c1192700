// The codec registry: a directory in which the host's components publish codec classes by name.
// Filled and read from one thread at a time (the host's start-up), so it has no lock.
#include <map>
#include <string_view>

#include "base/log.h"
#include "base/no_throw.h"
#include "kro/kro.h"

namespace {

// Keeps the caller's name pointer, which must stay valid until it is unregistered.
std::map<std::string_view, void*> gRegistry;

}  // namespace

extern "C" {

int Kro_CodecRegister(const char* name, void* codecClass) {
  if (!name || *name == '\0') return -1;
  if (!codecClass) {
    gRegistry.erase(name);
    kro::LogInfo("unregister codecType %s", name);
    return 0;
  }
  const int inserted =
      kro::NoThrow(-1, [&] { return gRegistry.try_emplace(name, codecClass).second ? 1 : 0; });
  if (inserted < 0) return -1;
  if (inserted == 0) {
    kro::LogError("already register codecType %s", name);
    return -1;
  }
  kro::LogInfo("register codecType %s", name);
  return 0;
}

void* Kro_CodecGetClass(const char* name) {
  if (!name) return nullptr;
  const auto found = gRegistry.find(name);
  return found == gRegistry.end() ? nullptr : found->second;
}

int Kro_CodecGetList(const char** names, unsigned* count) {
  const auto total = static_cast<unsigned>(gRegistry.size());
  if (!names) {
    if (count) *count = total;
    return 0;
  }
  const long long limit = count ? static_cast<long long>(static_cast<int>(*count)) : 0x0FFFFFFF;
  if (count) *count = total;
  int written = 0;
  for (const auto& [name, codecClass] : gRegistry) {
    if (written >= limit) break;
    names[written++] = name.data();
  }
  return written;
}

}  // extern "C"
