// Idle cost: the CPU time of the whole tester process over 30 s of keep-alive with the
// default timing. The ECU runs in orlavex-ecusim behind a pseudo-terminal, so that the
// process holds the tester alone (the simulator in-process is the fallback).
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "bench/BenchSupport.h"

extern char** environ;

using namespace bench;

namespace {

pid_t StartEcuSim(std::string& slave) {
    const std::string exe = BinaryDir() + "/orlavex-ecusim";
    if (access(exe.c_str(), X_OK) != 0) return -1;
    std::string a0 = exe;
    char* argv[] = {a0.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') slave += c;
    close(out[0]);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);

    std::string slave;
    const pid_t child = StartEcuSim(slave);
    const bool pty = child > 0 && !slave.empty();
    const TEcuModel model = TEcuModel::Default();
    std::unique_ptr<TSerialDevice> device = pty ? CreateTermiosDevice() : std::make_unique<TSimDevice>(model);
    double share = -1;
    int64_t keepAlives = 0;
    {
        TBenchSession session(pty ? slave : "sim", model.BaudRate, std::move(device), ScratchDir() + "/idle.log");
        if (session.Start()) {
            session.Link().RunPending();
            const int64_t before = session.Results();
            rusage u0{};
            getrusage(RUSAGE_SELF, &u0);
            const double cpu0 = ProcessCpuSeconds();
            const auto wall0 = Clock::now();
            // The window would sleep in its event loop; so does this thread.
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const double cpu = ProcessCpuSeconds() - cpu0;
            const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
            rusage u1{};
            getrusage(RUSAGE_SELF, &u1);
            session.Link().RunPending();
            keepAlives = session.Results() - before;
            // Every wake-up of a thread is a voluntary switch: how often the tester woke.
            Info("4 idle: wake-ups of the process per second",
                 Fixed(static_cast<double>(u1.ru_nvcsw - u0.ru_nvcsw) / wall, 1));
            share = 100.0 * cpu / wall;
            std::printf("idle %s s: CPU %s ms, %lld keep-alives (%s)\n", Fixed(wall, 1).c_str(),
                        Fixed(cpu * 1000, 1).c_str(), static_cast<long long>(keepAlives),
                        pty ? "ECU in orlavex-ecusim" : "ECU simulated in-process");
        }
        session.Stop();
    }
    if (child > 0) {
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
    }
    const bool measured = share >= 0 && keepAlives > 0;
    Goal(std::string("4 idle CPU over ") + std::to_string(seconds) + " s of keep-alive" + (pty ? "" : " (ECU in-process)"),
         measured ? Fixed(share, 3) + " % of a core (" + std::to_string(keepAlives) + " keep-alives)" : "not measured",
         "<= 1 %", measured && share <= 1.0);
    return 0;
}
