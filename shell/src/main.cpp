/*
 * Hands the command line to app_main and exits with its result.
 */
#include "lib/app.hpp"

int main(int argc, char** argv) {
  return velmora::app_main(argc, argv);
}
