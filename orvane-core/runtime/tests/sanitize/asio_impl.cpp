// Asio's compiled part, built again with the sanitizer of the program that links it: the
// scheduler that posts and resumes tasks must be instrumented too.
#include <utility>
#include <boost/asio/impl/src.hpp>
