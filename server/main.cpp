// orvanta-demo-service: the reference backend of the Orvanta desktop client.
#include "demo_service.h"
#include "log.h"
#include "service_options.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace orvanta::demo;

// The exit status is 0 after help or a normal stop, 2 for a bad command line and 1 when preparing
// or binding throws.
int main(int argc, char **argv)
{
    const CommandLine commandLine = parseCommandLine(
        std::vector<std::string>(argv + 1, argv + argc));
    if (commandLine.help) {
        std::cout << usageText();
        return 0;
    }
    if (!commandLine.options) {
        std::cerr << "orvanta-demo-service: " << commandLine.error << "\n(see --help)\n";
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so the block has to come before any thread starts. Otherwise
    // a signal could reach another thread and end the process by its default action instead of
    // waiting for sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DemoService service(*commandLine.options);
    try {
        const LibraryReport report = service.prepare();
        logInfo("library ready in " + std::to_string(report.seconds).substr(0, 6)
                + " s: " + std::to_string(report.generated) + " generated, "
                + std::to_string(report.reused) + " cached, " + std::to_string(report.imported)
                + " imported, " + std::to_string(report.kept) + " imported earlier, "
                + std::to_string(report.failed) + " unreadable");
        service.bind();
    } catch (const std::exception &error) {
        std::cerr << "orvanta-demo-service: " << error.what() << "\n";
        return 1;
    }

    // Whichever side sets this first decides the ending. After a signal the stopper sets it, and
    // main then skips the wake-up. If serve() returns by itself, main sets it and sends SIGTERM to
    // free the stopper from sigwait, which then logs nothing.
    std::atomic<bool> stopping{false};
    std::thread stopper([&service, &stopping, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        if (!stopping.exchange(true))
            logInfo("stopping");
        service.stop();
    });

    std::printf("listening on %s\n", service.origin().c_str());
    for (const DemoAccount &account : service.demoAccounts()) {
        if (account.totpSecret)
            std::printf("demo account: %s password %s (two-factor, TOTP secret %s)\n",
                        account.email.c_str(), account.password.c_str(),
                        account.totpSecret->c_str());
        else
            std::printf("demo account: %s password %s\n", account.email.c_str(),
                        account.password.c_str());
    }
    // Standard output to a pipe is fully buffered, so without the flush a waiting script might not
    // see the address while the server runs.
    std::fflush(stdout);

    service.serve();
    // Let the stopper thread finish before the service goes away.
    if (!stopping.exchange(true))
        pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
