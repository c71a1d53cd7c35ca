// The Varnok desktop application. It reads no arguments.
#include "shell/app.hpp"

int main() { return varnok::run(); }
