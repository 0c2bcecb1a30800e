// The spatial filter's loops for any processor.
#include "plugins/nr2d/spatial_kernels_impl.h"

namespace quillset::noise_reduction {

TSpatialKernels SpatialKernels_Portable(TFilterArithmetic arithmetic) { return MakeSpatialKernels<TVecScalar>(arithmetic); }

} // namespace quillset::noise_reduction
