// The demo headline's scene for POV-Ray: the assembly read and faceted by
// the host's modeller, put into the headline's frame (centred on the z axis,
// standing on z = 0, 4 units across), with the headline's camera, a square
// area light of 4 x 4 samples where the headline's area light is, a sky of
// 16 shadow-casting lights over the upper hemisphere (the sky light's
// finest patches), a grey reflective floor and a graduated background.
//
//   photo_pov <model file> <out.pov>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "modeller.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: photo_pov <model file> <out.pov>\n");
        return 2;
    }
    std::vector<double> p, n;
    try {
        outcome read;
        BODY *body = ModellerReadFile(argv[1], &read);
        if (!body) return 1;
        auto manager = std::make_unique<INDEXED_MESH_MANAGER>();
        api_set_mesh_manager(manager.get());
        api_facet_entity(body);
        ENTITY_LIST faces;
        api_get_faces(body, faces);
        faces.init();
        for (ENTITY *face = faces.next(); face; face = faces.next()) {
            MESH *mesh = nullptr;
            af_query(face, INDEXED_MESH_ID, INDEXED_MESH_ID, mesh);
            auto *indexed = dynamic_cast<INDEXED_MESH *>(mesh);
            for (int k = 0; indexed && k < indexed->get_num_polygon(); ++k) {
                const indexed_polygon *poly = indexed->get_polygon(k);
                for (int i = 1; poly && i + 1 < poly->num_vertex(); ++i)
                    for (int c : {0, i, i + 1}) {
                        const polygon_vertex *v = poly->get_vertex(c);
                        p.insert(p.end(), v->position, v->position + 3);
                        n.insert(n.end(), v->normal, v->normal + 3);
                    }
            }
        }
        api_set_mesh_manager(nullptr);
        api_del_entity(body);
    } catch (...) {
        return 1;
    }
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (size_t i = 0; i < p.size(); ++i) lo[i % 3] = std::min(lo[i % 3], p[i]), hi[i % 3] = std::max(hi[i % 3], p[i]);
    const double d = sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                          (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const double s = 4.0 / d, c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, lo[2]};
    FILE *f = fopen(argv[2], "w");
    if (!f) return 1;
    // POV-Ray is left-handed; with z up (sky z) and "right" along -x the
    // picture is the right-handed one, so points go over as they are.
    auto P = [&](double x, double y, double z) { fprintf(f, "<%.6g, %.6g, %.6g>", x, y, z); };
    fprintf(f, "#version 3.7;\nglobal_settings { assumed_gamma 1.0 max_trace_level 4 }\n");
    fprintf(f, "sky_sphere { pigment { gradient z color_map { [0 rgb <0.9, 0.9, 0.92>] [1 rgb <0.5, 0.62, 0.82>] } } }\n");
    fprintf(f, "camera { perspective location ");
    P(4.3, -5.2, 3.4);
    fprintf(f, " sky <0, 0, 1> up z right -x*image_width/image_height\n"
               "  angle degrees(2*atan(tan(radians(38/2))*image_width/image_height)) look_at ");
    P(0, 0, 0.55);
    fprintf(f, " }\n");
    fprintf(f, "light_source { ");
    P(-2.5, -3.0, 7.0);
    fprintf(f, " color rgb <1, 0.96, 0.9> area_light <1.2, 0, 0>, <0, 1.2, 0>, 4, 4 adaptive 1 jitter }\n");
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 8; ++k) {
            const double alt = (ring ? 60 : 25) * M_PI / 180, az = (k + 0.5 * ring) * M_PI / 4, r = 50;
            fprintf(f, "light_source { ");
            P(r * cos(alt) * cos(az), r * cos(alt) * sin(az), r * sin(alt));
            fprintf(f, " color rgb <0.03, 0.032, 0.036> }\n");
        }
    fprintf(f, "plane { z, 0 pigment { rgb 0.5 } finish { diffuse 0.75 specular 0.3 reflection 0.3 } }\n");
    const size_t nv = p.size() / 3;
    fprintf(f, "mesh2 {\n vertex_vectors { %zu,\n", nv);
    for (size_t i = 0; i < nv; ++i) {
        P((p[3 * i] - c[0]) * s, (p[3 * i + 1] - c[1]) * s, (p[3 * i + 2] - c[2]) * s);
        fprintf(f, i + 1 < nv ? ",\n" : "\n");
    }
    fprintf(f, " }\n normal_vectors { %zu,\n", nv);
    for (size_t i = 0; i < nv; ++i) {
        P(n[3 * i], n[3 * i + 1], n[3 * i + 2]);
        fprintf(f, i + 1 < nv ? ",\n" : "\n");
    }
    fprintf(f, " }\n face_indices { %zu,\n", nv / 3);
    for (size_t t = 0; t < nv / 3; ++t) fprintf(f, "<%zu, %zu, %zu>%s", 3 * t, 3 * t + 1, 3 * t + 2, t + 1 < nv / 3 ? ",\n" : "\n");
    fprintf(f, " }\n texture { pigment { wood turbulence 0.1 color_map { [0 rgb <0.85, 0.62, 0.36>] [1 rgb <0.52, 0.3, 0.14>] } scale 0.35 }\n"
               "  finish { ambient 0.05 diffuse 0.8 specular 0.5 roughness 0.02 } }\n}\n");
    fclose(f);
    printf("%zu triangles\n", nv / 3);
    return 0;
}
