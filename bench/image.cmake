# Encoding an account picture as PNG: the service asks for it, and the
# picture is a file its owner chooses.
bv_add_bench(bench_image SOURCES image_bench.cc LIBS platform)
