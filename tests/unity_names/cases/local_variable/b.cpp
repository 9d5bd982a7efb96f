// Locals and parameters of the same name hide a.cpp's function.
int Sum(const int* values, int count, int Area) {
  int Total = Area;
  for (int i = 0; i < count; ++i) {
    const int Area2 = values[i];
    Total += Area2;
  }
  float Volume = 0, Area3 = 0;
  return Total + static_cast<int>(Volume + Area3);
}

int Rooms(int n) {
  int Area = n * 4;
  return Area + 1;
}
