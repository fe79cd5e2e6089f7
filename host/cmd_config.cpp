// Configuration commands.
#include "base/kzerror.h"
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

// "configfile PATH [GROUP]": reads a configuration file (only GROUP's lines
// and those before the first group when a group is given).
long ConfigFile(Host& host, const Args& args) {
    if (host.config.SetConfigurationFileGroup(args.size() > 2 ? args[2].c_str() : nullptr) != 0)
        return LogError("Group name '%s' is too long.", args[2].c_str());
    long rc = host.config.ReadConfigurationFile(args[1].c_str());
    if (rc != 0) return LogErrorCode(rc, "Cannot read configuration file '%s' (error %ld).", args[1].c_str(), rc);
    Print("configuration read");
    return 0;
}

CommandGroup g_config("Configuration",
                      {
                          {"config", "[KEY]", "show configuration values", 0, 1, Config},
                          {"configfile", "PATH [GROUP]", "read a configuration file", 1, 2, ConfigFile},
                      });

}  // namespace

}  // namespace vlmhost
