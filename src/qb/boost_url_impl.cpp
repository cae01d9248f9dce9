// The compiled part of Boost.URL, built once into the agent (header-only use).
#include <boost/url/src.hpp>
