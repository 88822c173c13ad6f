// Qt's raster engine and image conversions hand large images to Qt's own worker threads and
// wait for them with Qt's primitives, which a thread-sanitizer build does not see (Qt is not
// built with it): it would report the copies of those pixels as races. The runtime reads this
// list when it starts; other builds never call it. QTest's watchdog thread is one of Qt's own.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Gui.so.6\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6Test.so.6\n";
}
