// Start-up code of the stand-in probe library: leaves "QXLog.ran" in the working directory
// whenever the library is loaded for execution.
#include <cstdio>

__attribute__((constructor)) static void MarkLoaded()
{
    if (std::FILE* file = std::fopen("QXLog.ran", "w")) std::fclose(file);
}
