// kolm-make-demo-loops OUTDIR: writes the ten demo loops into OUTDIR and removes
// any other .wav loop there, so a renamed loop leaves no stale copy behind.
#include "tools/demoloops/DemoLoops.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

namespace fs = std::filesystem;

// Exit codes are 2 for wrong usage, 1 for a failure and 0 for success. Old loops are removed only
// after all new ones are in place, so an exception while rendering or writing leaves them
// untouched.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kolm-make-demo-loops OUTDIR\n";
        return 2;
    }

    try
    {
        const fs::path outDir (argv[1]);
        fs::create_directories (outDir);

        std::set<std::string> written;
        for (int i = 0; i < demoloops::numDemoLoops; ++i)
        {
            // Rendered once and used for both the contents and the tag in the name, so the two
            // agree.
            const auto bytes = demoloops::renderDemoLoopWav (i);
            const std::string name = demoloops::demoLoopFileName (i, bytes);
            const fs::path target = outDir / name;
            // In the same directory as the target, so the rename stays within one file system.
            const fs::path partial = outDir / (name + ".partial");
            {
                // The inner block closes the stream, and so flushes it, before the rename.
                std::ofstream out (partial, std::ios::binary | std::ios::trunc);
                out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
                if (! out)
                    throw std::runtime_error ("cannot write " + partial.string());
            }
            fs::rename (partial, target); // readers never see half a file
            written.insert (name);
        }

        for (const auto& entry : fs::directory_iterator (outDir))
        {
            const std::string name = entry.path().filename().string();
            // A changed sound gets a new tag and name, so this also clears its previous rendering.
            if (entry.is_regular_file() && entry.path().extension() == ".wav" && written.count (name) == 0)
                fs::remove (entry.path());
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "kolm-make-demo-loops: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
