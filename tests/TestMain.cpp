#include <gtest/gtest.h>

#if defined(PICTOKEY_TEST_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(PICTOKEY_TEST_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(PICTOKEY_TEST_SIM)
#include "Platform/Sim/SimKeyboard.h"
#endif

// Every test program has a Qt application object (queues, timers, settings need one).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Tests never need a real display unless the desktop harness chose one (test discovery at
    // build time runs these programs too, outside ctest's environment).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#if defined(PICTOKEY_TEST_IM_MODULE)
    // Qt picks its input context when the application is made (the editors this program
    // starts inherit it).
    qputenv("QT_IM_MODULE", PICTOKEY_TEST_IM_MODULE);
#endif
    TestApplication app(argc, argv);
#if defined(PICTOKEY_TEST_SIM)
    // A swallow a real desktop could not honour (an undeclared key, a listen-only tap, a click)
    // fails whichever test made it, unless that test provokes it on purpose.
    pictokey::SimKeyboard::setMisuseObserver([](const pictokey::SimTapMisuse& misuse) {
        ADD_FAILURE() << "the simulated desktop could not honour a swallow: kind " << int(misuse.kind) << ", tap "
                      << misuse.tapID << ", event type " << int(misuse.event.type) << ", key code "
                      << misuse.event.keyCode;
    });
#endif
    return RUN_ALL_TESTS();
}
