/*
 * Keeps one process-wide binding per outside library, indexed by TKernelLibrary, and fills kernel
 * tables from those bindings under a single mutex. BindMotionSearchPackage and
 * BindNoiseReductionPlugins load a library only when its binding is not yet loaded, so later fills
 * reuse the handle. The motion-search path also caches its thirteen resolved entries and runs the
 * package's Initialize once per load. ReleaseKernelLibraries finalises and unloads each binding
 * and resets it to defaults, so a bind after it starts over. A load failure throws before any
 * entry is read.
 */
#include "encoder/kernels/kernel_libraries.h"

#include <mutex>

#include "encoder/framework/mpeg_errors.h"
#include "encoder/framework/runtime_library.h"

namespace quillset {

namespace {

// Must equal the length of kSearchEntryNames and the number of slots CopySearchEntries writes;
// index i of the name list is index i of TLibraryBinding::Entries.
constexpr int kSearchEntries = 13;

// Entry names in slot order (118 to 130), without the package prefix "P3_" / "P4_".
constexpr const char* kSearchEntryNames[kSearchEntries] = {
    "FastSearch_FrameSearch",
    "FastSearch_FieldSearch_Frame",
    "FastSearch_FieldSearch_Field",
    "FastZoomSearch_FrameSearch",
    "FastZoomSearch_FieldSearch_Frame",
    "FastZoomSearch_FieldSearch_Field",
    "ZoomSearch_FrameSearch",
    "ZoomSearch_FieldSearch_Frame",
    "ZoomSearch_FieldSearch_Field",
    "RGBZoomSearch_FrameSearch",
    "MotionEstimateSearch_FrameSearch",
    "MotionEstimateSearch_FieldSearch_Frame",
    "MotionEstimateSearch_FieldSearch_Field",
};

using TPackageProc = void (*)();

struct TLibraryBinding {
    TRuntimeLibrary Library;
    TPackageProc Initialize = nullptr;
    TPackageProc Finalize = nullptr;
    void* Entries[kSearchEntries] = {};
    // Set by the first bind after a load even when the package has no Initialize entry; Unload
    // calls Finalize only when this is set.
    bool Initialized = false;
};

// Process-wide binding state. The lock makes concurrent first fills safe; the encode run fills
// its first table on the main thread anyway.
struct TBindings {
    std::mutex Lock;
    std::string Folder;
    // Indexed by the TKernelLibrary value, in enum order Mosrik3, Mosrik4, Velnor2D, Velnor3D.
    TLibraryBinding Libraries[4];
};

TBindings& Bindings() {
    // A function-local static is constructed on first use, and C++ makes that construction
    // thread-safe, so the mutex exists before anything locks it.
    static TBindings bindings;
    return bindings;
}

TLibraryBinding& Binding(TKernelLibrary library) { return Bindings().Libraries[static_cast<int>(library)]; }

// Loads from the library folders, then by bare name; raises `code` naming the file.
void LoadLibrary(TKernelLibrary library, TRuntimeLibrary& binding, uint32_t code, const std::string& folder) {
    const std::string name = KernelLibraryFileName(library);
    if (!binding.Load(name, folder))
        throw EMPEGError(code, name);
}

// Each slot gets its own entry type: index 2 is a field entry, indexes 5, 8 and 12 are sum-field
// entries, and the rest are plain search entries. The indexes follow kSearchEntryNames.
void CopySearchEntries(void* const* e, TKernelTable& t) {
    t.FastSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(e[0]);
    t.FastSearch_FieldSearch_Frame = reinterpret_cast<TMotionSearchEntry>(e[1]);
    t.FastSearch_FieldSearch_Field = reinterpret_cast<TMotionSearchFieldEntry>(e[2]);
    t.FastZoomSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(e[3]);
    t.FastZoomSearch_FieldSearch_Frame = reinterpret_cast<TMotionSearchEntry>(e[4]);
    t.FastZoomSearch_FieldSearch_Field = reinterpret_cast<TMotionSearchSumFieldEntry>(e[5]);
    t.ZoomSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(e[6]);
    t.ZoomSearch_FieldSearch_Frame = reinterpret_cast<TMotionSearchEntry>(e[7]);
    t.ZoomSearch_FieldSearch_Field = reinterpret_cast<TMotionSearchSumFieldEntry>(e[8]);
    t.RGBZoomSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(e[9]);
    t.MotionEstimateSearch_FrameSearch = reinterpret_cast<TMotionSearchEntry>(e[10]);
    t.MotionEstimateSearch_FieldSearch_Frame = reinterpret_cast<TMotionSearchEntry>(e[11]);
    t.MotionEstimateSearch_FieldSearch_Field = reinterpret_cast<TMotionSearchSumFieldEntry>(e[12]);
}

void Unload(TLibraryBinding& binding) {
    if (binding.Initialized && binding.Finalize != nullptr)
        binding.Finalize();
    binding.Library.Unload();
    // Resetting to a default binding clears the cached entries and Initialized, so the next bind
    // reloads, resolves and initialises again.
    binding = TLibraryBinding{};
}

} // namespace

const char* KernelLibraryFileName(TKernelLibrary library) {
    switch (library) {
    case TKernelLibrary::Mosrik3: return "Mosrik3.so";
    case TKernelLibrary::Mosrik4: return "Mosrik4.so";
    case TKernelLibrary::Velnor2D: return "Velnor2D.so";
    case TKernelLibrary::Velnor3D: return "Velnor3D.so";
    }
    return "";
}

void SetKernelLibraryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(Bindings().Lock);
    Bindings().Folder = folder;
}

std::string KernelLibraryFolder() {
    std::lock_guard<std::mutex> guard(Bindings().Lock);
    // Answers with the location of Mosrik4's file.
    return RuntimeLibraryFolderOf(KernelLibraryFileName(TKernelLibrary::Mosrik4), Bindings().Folder);
}

void BindMotionSearchPackage(TKernelLibrary package, TKernelTable& table) {
    // Any package other than Mosrik4 takes the Mosrik3 error code and the "P3_" prefix.
    const bool p4 = package == TKernelLibrary::Mosrik4;
    std::lock_guard<std::mutex> guard(Bindings().Lock);
    TLibraryBinding& b = Binding(package);
    if (!b.Library.Loaded()) {
        LoadLibrary(package, b.Library, p4 ? MPEGError_CantLoadLibrary : MPEGError_CantLoadPentium3Package,
                    Bindings().Folder);
        const std::string prefix = p4 ? "P4_" : "P3_";
        // Resolved once per load; later binds reuse these and the cached Entries without looking
        // symbols up again.
        b.Initialize = b.Library.Entry<TPackageProc>(prefix + "Initialize");
        b.Finalize = b.Library.Entry<TPackageProc>(prefix + "Finalize");
        for (int i = 0; i < kSearchEntries; ++i)
            b.Entries[i] = b.Library.Symbol(prefix + kSearchEntryNames[i]);
    }
    if (!b.Initialized) {
        if (b.Initialize != nullptr)
            b.Initialize();
        b.Initialized = true;
    }
    // Copies the cached entries on every call, so each caller-owned table gets its slots even when
    // the library was already bound.
    CopySearchEntries(b.Entries, table);
}

void BindNoiseReductionPlugins(TKernelTable& table) {
    std::lock_guard<std::mutex> guard(Bindings().Lock);
    // Velnor2D is loaded first. If Velnor3D then fails, Velnor2D stays loaded and the table is
    // left unchanged, because both entries are assigned only after both loads.
    TLibraryBinding& b2 = Binding(TKernelLibrary::Velnor2D);
    if (!b2.Library.Loaded())
        LoadLibrary(TKernelLibrary::Velnor2D, b2.Library, MPEGError_CantLoadLibrary, Bindings().Folder);
    TLibraryBinding& b3 = Binding(TKernelLibrary::Velnor3D);
    if (!b3.Library.Loaded())
        LoadLibrary(TKernelLibrary::Velnor3D, b3.Library, MPEGError_CantLoadLibrary, Bindings().Folder);
    // Unlike the package entries, these are looked up on every call.
    table.NoiseReduction2DPluginDLL = b2.Library.Entry<TNoiseReduction2DEntry>("NoiseReduction2DPluginDLL");
    table.NoiseReduction3DPluginDLL = b3.Library.Entry<TNoiseReduction3DEntry>("NoiseReduction3DPluginDLL");
}

void ReleaseKernelLibraries() {
    std::lock_guard<std::mutex> guard(Bindings().Lock);
    // The Velnor bindings never set Initialized, so Finalize can only be called for the two
    // packages.
    Unload(Binding(TKernelLibrary::Mosrik4));
    Unload(Binding(TKernelLibrary::Velnor2D));
    Unload(Binding(TKernelLibrary::Velnor3D));
    Unload(Binding(TKernelLibrary::Mosrik3));
}

bool IsKernelLibraryLoaded(TKernelLibrary library) {
    std::lock_guard<std::mutex> guard(Bindings().Lock);
    return Binding(library).Library.Loaded();
}

} // namespace quillset
