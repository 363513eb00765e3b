// Large blocks kept from one fuzz input to the next. Every input makes fresh
// players, whose effect buses ask for megabytes of delay lines; mapping that
// memory afresh for each input costs far more than rendering the song. Freed
// blocks of 64 KiB and more therefore wait, by size, for the next request of
// the same size instead of going back to the system. A waiting block is
// poisoned, so a read or write through a stale pointer still stops the run,
// and freeing a waiting block again is caught as a double free. Smaller
// blocks take the sanitizer's allocator as usual, and when every slot is
// taken the slots give their blocks back to it in turn.
//
// Include this header in exactly one file of a fuzz target: it replaces the
// global allocation operators of that program.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>

namespace qev::fuzz::alloc_detail {

inline constexpr size_t kKeepFrom = 64 * 1024;
inline constexpr size_t kSlots = 256;

struct Kept {
  void* block;
  size_t size;
};

// A small fixed table, so that keeping a block never allocates.
struct KeptBlocks {
  std::mutex lock;
  Kept slots[kSlots] = {};
  size_t next = 0;  // the slot that gives way when all are taken
};

inline KeptBlocks& kept() {
  static KeptBlocks* k = new (std::malloc(sizeof(KeptBlocks))) KeptBlocks;
  return *k;
}

inline void* take(size_t size) {
  if (size >= kKeepFrom) {
    KeptBlocks& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    for (Kept& s : k.slots) {
      if (s.block != nullptr && s.size == size) {
        void* b = s.block;
        s.block = nullptr;
        ASAN_UNPOISON_MEMORY_REGION(b, size);
        return b;
      }
    }
  }
  return std::malloc(size == 0 ? 1 : size);
}

inline void give(void* block) {
  if (block == nullptr) return;
  const size_t size = malloc_usable_size(block);
  if (size >= kKeepFrom) {
    KeptBlocks& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    for (Kept& s : k.slots) {
      if (s.block == block) {
        std::fprintf(stderr, "a kept block of %zu bytes was freed twice\n", size);
        std::abort();
      }
    }
    Kept* slot = nullptr;
    for (Kept& s : k.slots) {
      if (s.block == nullptr) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) {
      slot = &k.slots[k.next];
      k.next = (k.next + 1) % kSlots;
      ASAN_UNPOISON_MEMORY_REGION(slot->block, slot->size);
      std::free(slot->block);
    }
    slot->block = block;
    slot->size = size;
    ASAN_POISON_MEMORY_REGION(block, size);
    return;
  }
  std::free(block);
}

inline void* take_or_throw(size_t size) {
  void* b = take(size);
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

}  // namespace qev::fuzz::alloc_detail

void* operator new(std::size_t size) { return qev::fuzz::alloc_detail::take_or_throw(size); }
void* operator new[](std::size_t size) { return qev::fuzz::alloc_detail::take_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return qev::fuzz::alloc_detail::take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return qev::fuzz::alloc_detail::take(size); }
void operator delete(void* block) noexcept { qev::fuzz::alloc_detail::give(block); }
void operator delete[](void* block) noexcept { qev::fuzz::alloc_detail::give(block); }
void operator delete(void* block, std::size_t) noexcept { qev::fuzz::alloc_detail::give(block); }
void operator delete[](void* block, std::size_t) noexcept { qev::fuzz::alloc_detail::give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { qev::fuzz::alloc_detail::give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { qev::fuzz::alloc_detail::give(block); }
