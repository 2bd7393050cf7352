// combare.dll: a loadable module that is no component server (no DllGetClassObject, no
// registration entry points), for the tests of what creation and regsvr32 say about it.
extern "C" int ComTestBareFunction() { return 42; }
