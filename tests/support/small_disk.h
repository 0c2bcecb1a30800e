// A small file system of its own (tmpfs), for a disk that fills during an encode; unmounted again
// at the end. Mounting needs root: IsMounted() says whether it worked.
#pragma once

#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillset::testing {

class TSmallDisk {
public:
    TSmallDisk(const std::string& path, int64_t bytes) : Path(path) {
        std::filesystem::create_directory(path);
        Mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~TSmallDisk() {
        if (Mounted)
            ::umount(Path.c_str());
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    bool IsMounted() const { return Mounted; }

private:
    std::string Path;
    bool Mounted = false;
};

} // namespace quillset::testing
