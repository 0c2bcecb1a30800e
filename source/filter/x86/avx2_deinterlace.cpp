// The deinterlacers' line kernels with AVX2.
#include "source/filter/filter_kernels.h"

namespace quillset::x86 {

void FillAvx2VideoFilterKernels(TVideoFilterKernels& kernels) { (void)kernels; }

} // namespace quillset::x86
