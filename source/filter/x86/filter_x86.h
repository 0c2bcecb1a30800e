// The x86-64 kernel steps of the video filter, one file per family and instruction set.
#pragma once

#include "source/filter/filter_kernels.h"

namespace quillset::x86 {

void FillSse2ColorKernels(TVideoFilterKernels& kernels);
void FillAvx2ColorKernels(TVideoFilterKernels& kernels);

} // namespace quillset::x86
