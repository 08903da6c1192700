// Keeps exceptions (in practice, a failed allocation) from crossing an export into a host that
// cannot catch them: the work is logged as failed and the fallback answered instead.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "base/log.h"

namespace kro {

template <typename Result, typename Work>
Result NoThrow(Result fallback, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    LogError("out of memory");
  } catch (const std::exception& error) {
    LogError("unexpected failure: %s", error.what());
  } catch (...) {
    LogError("unexpected failure");
  }
  return fallback;
}

}  // namespace kro
