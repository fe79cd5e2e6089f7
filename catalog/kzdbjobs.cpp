// KZDATABASE: questions to the host's window and background jobs.
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"

#include <cstdint>
#include <system_error>
#include <thread>

namespace {

long ReplyCode(platform::MsgResult reply) { return static_cast<long>(static_cast<std::intptr_t>(reply)); }

}  // namespace

long KZDATABASE::EvaluateSystemIdentifier(const char* name, KZSTRING& value, long& type, long& found) {
    KZSYSIDREQUEST request{name, &value, &type, &found};
    return ReplyCode(platform::SendMsg(static_cast<platform::WindowId>(m_hostWindow), KZMSG_SYSTEM_IDENTIFIER,
                                       reinterpret_cast<platform::MsgParam>(&request), 0));
}

long KZDATABASE::ConfigurationValue(const char* key) {
    KZSTRING name;
    name.Str(KZ_CONFIG_PREFIX);
    name.Concat(key);
    KZSTRING value;
    long type = KZTYPE_NUMBER;
    long found = 0;
    EvaluateSystemIdentifier(name.Text(), value, type, found);  // the reply and found are not used
    return value.IntValue();
}

long KZDATABASE::WaitForSemaphore(unsigned long eventSemaphore) {
    return ReplyCode(platform::SendMsg(static_cast<platform::WindowId>(m_hostWindow), KZMSG_WAIT_SEMAPHORE,
                                       static_cast<platform::MsgParam>(eventSemaphore), 0));
}

long KZDATABASE::RunInThread(KZJOBFUNCTION function, void* argument) {
    platform::EventSem done;
    KZJOBRECORD job;
    job.function = function;
    job.argument = argument;
    job.semaphore = &done;
    job.database = this;
    job.ran = KZJOB_DID_NOT_RUN;  // a worker that cannot set up leaves it so

    std::thread worker;
    try {
        worker = std::thread(RunInThreadProc, &job);
    } catch (const std::system_error&) {
        return LogError("Error starting thread.");
    }

    long result = 0;
    if (m_hostWindow != 0) result = WaitForSemaphore(reinterpret_cast<unsigned long>(&done));
    // The job record and the semaphore live in this frame: whatever the host
    // answered, the job must have ended before they go.
    if (!done.IsPosted()) platform::WaitEventSemWithMessages(done);
    worker.join();

    if (result != 0) return result;
    if (job.ran == KZJOB_DID_NOT_RUN) return LogError("Error starting thread.");
    return 0;
}

void KZDATABASE::RunInThreadProc(KZJOBRECORD* job) {
    platform::MessageQueue queue;
    if (queue.ok()) {
        SetErrorHAB(queue.id());
        job->function(job->argument);
        job->ran = 0;
    }
    // Nothing of the job record is touched once the semaphore is posted.
    const unsigned long window = job->database->HostWindow();
    job->semaphore->Post();
    if (window != 0) platform::PostMsg(static_cast<platform::WindowId>(window), KZMSG_JOB_DONE, 0, 0);
}
