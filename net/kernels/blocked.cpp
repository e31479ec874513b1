/*
 * Picks the kernel table for a path; the reference path has no table of its own and gets the
 * generic one.
 */
#include "net/kernels/blocked.hpp"

namespace quorin::kernels {

extern const Kernels kGenericKernels, kAvx2Kernels, kAvx512Kernels;

const Kernels& kernels_for(KernelPath path) {
  switch (path) {
    case KernelPath::avx512: return kAvx512Kernels;
    case KernelPath::avx2: return kAvx2Kernels;
    case KernelPath::generic:
    case KernelPath::reference: break;
  }
  return kGenericKernels;
}

}  // namespace quorin::kernels
