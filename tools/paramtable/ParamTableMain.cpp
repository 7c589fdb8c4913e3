// kolm-param-table OUT.json: writes the native key table and filter designs that the
// page's tests compare with the page's own tables.
#include "ParamTableJson.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: kolm-param-table OUT.json\n");
        return 2;
    }
    FILE* out = std::fopen (argv[1], "wb");
    if (out == nullptr)
    {
        std::fprintf (stderr, "kolm-param-table: cannot write %s\n", argv[1]);
        return 1;
    }
    const std::string json = paramTableJson();
    const bool written = std::fwrite (json.data(), 1, json.size(), out) == json.size();
    if (std::fclose (out) != 0 || ! written)
    {
        std::fprintf (stderr, "kolm-param-table: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
