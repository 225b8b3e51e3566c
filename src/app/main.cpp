#include <cstdio>

#include "core/vars.h"

int main(int argc, char** argv) {
  std::printf("Name:    %s\nVersion: %s\n", omnel::vars::kDisplayName.c_str(), omnel::vars::Version.c_str());
  return 0;
}
