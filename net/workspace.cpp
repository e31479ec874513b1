#include "net/workspace.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace quorin {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The mapping holds one huge page more than needed, so that the workspace
// can start on a huge-page boundary; its start is kept just before it.
std::size_t mapped_size() { return (sizeof(Workspace) + sizeof(void*) + 2 * kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

WorkspacePtr Workspace::create() {
  const std::size_t size = mapped_size();
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t start = (base + sizeof(void*) + kHugePage - 1) / kHugePage * kHugePage;
  ::madvise(reinterpret_cast<void*>(start), size - (start - base), MADV_HUGEPAGE);  // a wish, not a need
  reinterpret_cast<void**>(start)[-1] = mapping;
  return WorkspacePtr(new (reinterpret_cast<void*>(start)) Workspace);
}

void ReleaseWorkspace::operator()(Workspace* ws) const {
  if (ws == nullptr) return;
  void* mapping = reinterpret_cast<void**>(ws)[-1];
  ws->~Workspace();
  ::munmap(mapping, mapped_size());
}

}  // namespace quorin
