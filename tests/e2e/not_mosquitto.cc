// A shared library that takes the broker client library's name and has none
// of its functions: what the door meets where libmosquitto is missing or is
// something else.

extern "C" int pelorind_not_the_broker_library();
extern "C" int pelorind_not_the_broker_library() { return 0; }
