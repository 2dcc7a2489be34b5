// Counts every heap allocation the process makes while a flag is raised, by
// replacing the global operator new family and interposing malloc and its
// relatives, so that the effect chain's processing can be shown to allocate
// nothing. Lives in its own binary so the replacement touches no other suite.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "lumivaro/studio_fx.h"
#include "studio_fx_setups.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void note() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

void* checked(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* aligned(std::size_t size, std::size_t alignment) {
  note();
  return __libc_memalign(alignment, size == 0 ? 1 : size);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  note();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return aligned(size, alignment); }
void* memalign(std::size_t alignment, std::size_t size) { return aligned(size, alignment); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* p = aligned(size, alignment);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t size) { return checked(malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return checked(malloc(size == 0 ? 1 : size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return checked(aligned(size, static_cast<std::size_t>(a)));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return checked(aligned(size, static_cast<std::size_t>(a)));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }

namespace {

// Counts the allocations made while `fn` runs.
template <typename Fn>
long allocations_during(Fn&& fn) {
  allocations.store(0);
  counting.store(true);
  fn();
  counting.store(false);
  return allocations.load();
}

TEST(AllocationCounter, SeesEveryKindOfAllocation) {
  EXPECT_EQ(allocations_during([] {
              void* volatile p = std::malloc(16);
              std::free(p);
            }),
            1);
  EXPECT_EQ(allocations_during([] { auto v = std::make_unique<int>(3); }), 1);
  EXPECT_EQ(allocations_during([] { std::vector<float> v(1000); }), 1);
  // Building the chain is where its delay line and reverb rings come from.
  EXPECT_GT(allocations_during([] { lumivaro::StudioFx fx(48000.0f); }), 0);
}

TEST(StudioFxRealtime, ProcessingParameterChangesAndResetAllocateNothing) {
  const lumivaro::FxParams busy = lumivaro::fx_setups::every_stage();

  for (float rate : {8000.0f, 48000.0f, 384000.0f}) {
    lumivaro::StudioFx fx(rate);
    std::vector<float> block(2 * 480 + 1);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.8f * std::sin(0.05f * static_cast<float>(i));
    const long n = allocations_during([&] {
      for (int b = 0; b < 200; ++b) {
        if (b % 50 == 0) fx.set_params(b % 100 == 0 ? busy : lumivaro::FxParams{});
        if (b % 60 == 59) fx.reset();
        // Odd and partial blocks as well as whole ones.
        const std::size_t len = b % 7 == 0 ? block.size() : 2 * static_cast<std::size_t>(b % 13) + 1;
        fx.process_interleaved_stereo(std::span<float>(block).first(len));
      }
    });
    EXPECT_EQ(n, 0) << "at " << rate << " Hz";
  }
}

}  // namespace
