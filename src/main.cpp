/*
 * Hands the process arguments to startup::run and returns its exit status.
 */
#include "startup.hpp"

int main(int argc, char** argv) { return orvane::startup::run(argc, argv); }
