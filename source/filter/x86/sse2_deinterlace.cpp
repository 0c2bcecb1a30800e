// The deinterlacers' line kernels with SSE2.
#include "source/filter/filter_kernels.h"

namespace quillset::x86 {

void FillSse2VideoFilterKernels(TVideoFilterKernels& kernels) { (void)kernels; }

} // namespace quillset::x86
