# make run   installs what is missing, builds, runs the server on examples/ as an editor would
# make test  installs what is missing, builds, runs every test (also under ASan+UBSan, and under TSan
#            the threaded tests and the end-to-end suite through the real server)
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
TSAN    := build/tsan
GASAN   := build/gasan
# The suites that run coroutine handlers: also checked under g++'s sanitizers, since g++ generates
# its own coroutine code and the release binary is built with it.
CORO_TESTS := quilm_runtime_tests quilm_lspfw_tests quilm_lsp_tests quilm_e2e_tests
CLANG   := -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
CTEST   := ctest --output-on-failure -j $(JOBS)

.PHONY: deps build run test test-release test-asan test-tsan test-gasan bench clean

deps:
	@scripts/deps.sh

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CLANG) \
	  -DQUILM_SANITIZE=address,undefined -DQUILM_FUZZ=ON -DQUILM_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
$(GASAN)/build.ninja:
	cmake -S . -B $(GASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUILM_SANITIZE=address,undefined -DQUILM_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
$(TSAN)/build.ninja:
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CLANG) \
	  -DQUILM_SANITIZE=thread -DQUILM_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	$(RELEASE)/tools/quilm-lsp-demo $(RELEASE)/src/server/quilm-lsp examples

test-release: build
	cd $(RELEASE) && $(CTEST)

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target quilm_tsan_tests quilm_e2e_tests
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L tsan

test-gasan: deps $(GASAN)/build.ninja
	cmake --build $(GASAN) -j $(JOBS) --target $(CORO_TESTS) quilm-lsp
	cd $(GASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(CTEST) -R '^($(subst $(eval) ,|,$(CORO_TESTS)))$$'

test: test-release test-asan test-tsan test-gasan

bench: build
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b; done
	@echo "== bench/workspace"; bench/workspace --typing 10000 $(RELEASE)/src/server/quilm-lsp
	@echo "== bench/workspace --big-files"; bench/workspace --big-files 10,50 $(RELEASE)/src/server/quilm-lsp
	@echo "== bench/workspace --loading"; bench/workspace --loading $(RELEASE)/src/server/quilm-lsp

clean:
	rm -rf build
