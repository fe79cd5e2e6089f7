// Diagnostic commands: what the engine gets when it asks the host a
// question, from the host's thread and from a background job.
#include "base/kzerror.h"
#include "host/host.h"
#include "platform/msgbox.h"

namespace vlmhost {

namespace {

// "sysid NAME": the answer the engine gets for a system identifier.
long SystemId(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZSTRING value;
    long type = KZTYPE_NUMBER;
    long found = 0;
    long rc = host.db->EvaluateSystemIdentifier(args[1].c_str(), value, type, found);
    if (rc != 0) return LogErrorCode(rc, "The host answered %ld.", rc);
    if (!found)
        Print(args[1] + ": not found");
    else
        Print(args[1] + ": " + value.Text() + " (type " + std::to_string(type) + ")");
    return 0;
}

struct ProbeJob {
    KZDATABASE* db;
    std::string question;
    long allowViews = 0;
    long button = 0;
};

// Runs on the worker thread while the host's thread waits.
void Probe(void* argument) {
    auto* job = static_cast<ProbeJob*>(argument);
    job->allowViews = job->db->ConfigurationValue("AllowDB2Views");
    if (!job->question.empty())
        job->button = Msg(job->db->HostWindow(), KZ_MB_QUESTION_YESNO, "Background job", job->question.c_str());
}

// "jobtest [QUESTION]": a background job that asks the host for a
// configuration value and, given a question, shows a Yes/No box.
long JobTest(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    ProbeJob job{host.db.get(), args.size() > 1 ? args[1] : std::string()};
    long rc = host.db->RunInThread(Probe, &job);
    if (rc != 0) return rc;
    std::string line = "job ended: AllowDB2Views=" + std::to_string(job.allowViews);
    if (!job.question.empty()) line += job.button == platform::MBID_YES ? ", answer Yes" : ", answer No";
    Print(line);
    return 0;
}

// "hostcall NAME": a call of a host function as the engine makes it; the
// host reports an error through the caller's user error word.
long HostCall(Host& host, const Args& args) {
    long errorWord = 0;
    SetUserErrorBuffer(&errorWord);
    platform::MsgResult reply = platform::SendMsg(host.window, KZMSG_HOST_FUNCTION,
                                                  reinterpret_cast<platform::MsgParam>(args[1].c_str()), 0);
    SetUserErrorBuffer(nullptr);
    Print(args[1] + ": reply " + std::to_string(reply) + ", error word " + std::to_string(errorWord));
    return 0;
}

CommandGroup g_diag("Diagnostics",
                    {
                        {"hostcall", "NAME", "call a host function as the engine does", 1, 1, HostCall},
                        {"sysid", "NAME", "ask the host for a system identifier as the engine does", 1, 1,
                         SystemId},
                        {"jobtest", "[QUESTION]", "run a background job that asks the host", 0, 1, JobTest},
                    });

}  // namespace

}  // namespace vlmhost
