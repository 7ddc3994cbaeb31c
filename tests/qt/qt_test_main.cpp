// The Qt tests need one QApplication for the whole run. Windows stay
// offscreen unless the caller picked another platform, on a screen of a
// usual size (the offscreen default is 800 x 800, smaller than the dialog).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::filesystem::path screens;
    if (!platform || std::string(platform) == "offscreen") {
        screens = std::filesystem::temp_directory_path() / ("qd-qt-screens-" + std::to_string(::getpid()) + ".json");
        std::ofstream(screens) << R"({ "screens": [ { "name": "main", "x": 0, "y": 0, "width": 1920, "height": 1080,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!screens.empty())
        std::filesystem::remove(screens);
    return result;
}
