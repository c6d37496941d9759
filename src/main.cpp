/*
 * Hands argc and argv to run and returns its result as the exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  return plovex::run(argc, argv);
}
