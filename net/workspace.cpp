#include "net/workspace.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace quorin {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The mapping holds one huge page more than needed, so that the record can
// start on a huge-page boundary; the mapping's start is kept just before it.
std::size_t mapped_size(std::size_t size) { return (size + sizeof(void*) + 2 * kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* map_record(std::size_t record_size) {
  const std::size_t size = mapped_size(record_size);
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t start = (base + sizeof(void*) + kHugePage - 1) / kHugePage * kHugePage;
  ::madvise(reinterpret_cast<void*>(start), size - (start - base), MADV_HUGEPAGE);  // a wish, not a need
  reinterpret_cast<void**>(start)[-1] = mapping;
  return reinterpret_cast<void*>(start);
}

void unmap_record(void* record, std::size_t record_size) {
  ::munmap(static_cast<void**>(record)[-1], mapped_size(record_size));
}

WorkspacePtr Workspace::create() { return WorkspacePtr(new (map_record(sizeof(Workspace))) Workspace); }

void ReleaseWorkspace::operator()(Workspace* ws) const {
  if (ws == nullptr) return;
  ws->~Workspace();
  unmap_record(ws, sizeof(Workspace));
}

}  // namespace quorin
