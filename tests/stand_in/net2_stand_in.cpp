// A stand-in for the host's NET2.EXE where no shell script can be one
// (Windows): it writes its arguments, one a line, to NET2.RAN in the working
// directory, says "NET2 ran" and ends with exit code 7, as the tests' script
// does on POSIX.
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  std::FILE* ran = std::fopen("NET2.RAN", "wb");
  if (ran == nullptr) return 1;
  for (int i = 1; i < argc; ++i) std::fprintf(ran, "%s\n", argv[i]);
  std::fclose(ran);
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" as the script's echo writes it
#endif
  std::printf("NET2 ran\n");
  return 7;
}
