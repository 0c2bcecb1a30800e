# Sourced by the picture benchmarks from the repository's top folder with $build set: checks the
# tools they need and builds picture_tool with the noise-reduction and motion-search libraries it
# loads; sets $tool to the program.
for tool in cmake ninja g++ ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLSET_TESTS=OFF -DQUILLSET_BENCH=ON >/dev/null
cmake --build "$build" --target picture_tool Velnor2D Velnor3D qs_mosrik3 qs_mosrik4 >/dev/null
tool=$(pwd)/$build/bin/picture_tool
