// velmora-guard GROUP: kills process group GROUP when its standard input reaches its end
// without a byte first. The shell starts it beside every supervised child, holding the only
// write end of that pipe, so that the child's group ends with the shell however the shell
// ends; one byte tells the guard to stand down. A program of its own, so that it costs a few
// hundred kilobytes instead of a copy of the shell.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  long group = strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || group <= 1) return 2;

  char word = 0;
  ssize_t n = 0;
  do {
    n = read(STDIN_FILENO, &word, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) killpg(static_cast<pid_t>(group), SIGKILL);
  return 0;
}
