// Configuration commands.
#include "host/host.h"

#include <strings.h>

namespace vlmhost {

namespace {

// "config" lists every key; "config KEY" shows one.
long Config(Host& host, const Args& args) {
    for (const ConfigParam* e = GenericConfiguration::Table(); e->name[0] != '\0'; ++e) {
        if (args.size() > 1 && strcasecmp(e->name, args[1].c_str()) != 0) continue;
        Print(std::string(e->name) + "=" + host.config.ProvideConfigurationText(e->name));
        if (args.size() > 1) return 0;
    }
    if (args.size() > 1) Print(args[1] + " is no configuration key");
    return 0;
}

CommandGroup g_config("Configuration",
                      {
                          {"config", "[KEY]", "show configuration values (VELMORA.CFG)", 0, 1, Config},
                      });

}  // namespace

}  // namespace vlmhost
