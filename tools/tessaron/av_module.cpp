// tessaron host: the entry of the libavformat module (av_module.h).
#include "av_module.h"

extern "C" __attribute__((visibility("default"))) const host::AvModule* tessaronAvModule() {
  static const host::AvModule table = {host::quietLibav,        host::openAvSource,      host::isAvVideoFile,
                                       host::describeAvFile,    host::openVideoPictures, host::makeAviWriter};
  return &table;
}
