// Frame generation's arithmetic at game sizes: the camera fit of four views of 2,000 points
// (target: 2 ms) and the placement of 8,000 primitives (target: 1 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "render/gl/gl_fg.h"

namespace {

// Four views of `per_view` triangles; the second list is the first turned 0.05 rad and moved.
void fg_bench_lists(FgPrimList* a, FgPrimList* b, int per_view) {
  const double c = std::cos(0.05), s = std::sin(0.05);
  for (uint32_t view = 0; view < 4; ++view)
    for (int i = 0; i < per_view; ++i) {
      FgPrim pa{}, pb{};
      pa.view_key = pb.view_key = 10 + view;
      pa.view_rect[2] = pb.view_rect[2] = 319, pa.view_rect[3] = pb.view_rect[3] = 239;
      for (int k = 0; k < 3; ++k) {
        const int n = 3 * i + k;
        // The points sit on a 40 by 40 grid that repeats from n = 1600, with only z differing
        // after that. Depth stays within 520 to 680, so the divisions below never meet zero, even
        // after the turn.
        const double x = (n % 40 - 20) * 15.0, y = (n / 40 % 40 - 20) * 12.0, z = 600 + 80 * std::sin(n * 0.37);
        // Both lists share the id, which ties a vertex to its moved copy. With n at most 5999
        // here, the step of 100000 keeps views apart, and the + 1 keeps ids off zero.
        const uint32_t id = view * 100000 + n + 1;
        pa.src_id[k] = pb.src_id[k] = id;
        pa.src_pos[k][0] = (float)x, pa.src_pos[k][1] = (float)y, pa.src_pos[k][2] = (float)z;
        pb.src_pos[k][0] = (float)(c * x + s * z + 3), pb.src_pos[k][1] = (float)y, pb.src_pos[k][2] = (float)(-s * x + c * z);
        for (FgPrim* p : {&pa, &pb}) {
          p->proj_h[k] = 256;
          // Each list is projected from its own points: n = 0 in the first, at (-300, -240, 600),
          // lands on (32, 17.6).
          p->sx[k] = 160 + 256 * p->src_pos[k][0] / p->src_pos[k][2];
          p->sy[k] = 120 + 256 * p->src_pos[k][1] / p->src_pos[k][2];
        }
      }
      fg_prims_add(a, &pa);
      fg_prims_add(b, &pb);
    }
}

void BM_FitFourViews(benchmark::State& state) {
  FgPrimList a{}, b{};
  fg_bench_lists(&a, &b, 667);  // about 2,000 source points per view
  // Sized from b.count, so the lists must be filled first: 4 * 667 triangles give 8004 marks.
  std::vector<FgVertMark> marks(3 * b.count);
  FgFitParams p;
  fg_cam_defaults(&p);
  FgFit fit;
  for (auto _ : state) benchmark::DoNotOptimize(fg_cam_fit(&a, &b, &p, &fit, marks.data()));
  fg_prims_free(&a), fg_prims_free(&b);
}
BENCHMARK(BM_FitFourViews)->Unit(benchmark::kMillisecond);

void BM_Place8000(benchmark::State& state) {
  FgPrimList a{}, b{};
  fg_bench_lists(&a, &b, 2000);
  std::vector<FgVertMark> marks(3 * b.count);
  FgFitParams p;
  fg_cam_defaults(&p);
  FgFit fit;
  // One untimed fit supplies the fit and marks that every placement reads. After a rejection the
  // loop runs no iterations, but the lists are still freed.
  if (!fg_cam_fit(&a, &b, &p, &fit, marks.data())) state.SkipWithError(fit.reject_why);
  std::vector<float> px(3 * b.count), py(3 * b.count);
  float margins[16];
  for (auto _ : state) {
    fg_cam_place(&b, &fit, marks.data(), px.data(), py.data(), margins, 0.5);
    benchmark::DoNotOptimize(px.data());
  }
  fg_prims_free(&a), fg_prims_free(&b);
}
BENCHMARK(BM_Place8000)->Unit(benchmark::kMicrosecond);

}  // namespace
