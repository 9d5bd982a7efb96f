/*
 * Multiplies a width by a height through a function local to this file.
 */
namespace {

int Area(int w, int h) { return w * h; }

}  // namespace

int Floor(int w, int h) { return Area(w, h); }
