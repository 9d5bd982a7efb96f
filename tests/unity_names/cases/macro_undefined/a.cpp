// Caps a number at 100 through a macro that is undefined again after its use.
#define LIMIT 100

int Clamp(int n) { return n > LIMIT ? LIMIT : n; }

#undef LIMIT
