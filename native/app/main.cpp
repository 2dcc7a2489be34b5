#include "startup.h"

int main() { return lumivaro::app::run(); }
