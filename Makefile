# make run    installs what is missing, builds, runs the server on examples/ as an editor would
# make test   installs what is missing, builds, runs every test (also under ASan+UBSan, and under TSan
#             the threaded tests and the end-to-end suite through the real server, and the coroutine
#             suites under g++'s ASan+UBSan)
# make bench  builds and runs the benchmarks (make test builds none)
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
TSAN    := build/tsan
CLANG   := -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
# Every tree is built with warnings as errors (WERROR=OFF for a tree that may warn while iterating).
WERROR  ?= ON
CTEST   := ctest --output-on-failure -j $(JOBS)
SAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1

.PHONY: deps build run test test-release test-asan test-tsan test-gasan bench clean \
        build-e2e-driver build-asan build-tsan check-release check-asan check-tsan check-gasan

deps:
	@scripts/deps.sh

# The release tree also holds the g++ sanitizer twins of the coroutine suites (QUILM_CORO_ASAN):
# they link its optimised analysis libraries instead of building a third tree.
$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILM_CORO_ASAN=ON \
	  -DQUILM_WERROR=$(WERROR)
# The sanitizer trees run the release tree's end-to-end suite against their own server (the suite
# drives a separate process, which is what they check), so they do not compile it again; they are
# built once per run, so their tests compile in larger batches.
SAN_TREE := $(CLANG) -DQUILM_WERROR=$(WERROR) -DQUILM_E2E_DRIVER=$(abspath $(RELEASE))/tests/e2e/quilm_e2e_tests \
  -DQUILM_UNITY_TEST_BATCH=16 -DQUILM_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SAN_TREE) \
	  -DQUILM_SANITIZE=address,undefined -DQUILM_FUZZ=ON
$(TSAN)/build.ninja:
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(SAN_TREE) -DQUILM_SANITIZE=thread

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)
# The release tree's suite is built first (a no-op after `make build`).
build-e2e-driver: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target quilm_e2e_tests
build-asan: build-e2e-driver $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
build-tsan: build-e2e-driver $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target quilm_tsan_tests quilm-lsp

run: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target quilm-lsp quilm-lsp-demo
	$(RELEASE)/tools/quilm-lsp-demo $(RELEASE)/src/server/quilm-lsp examples

# The checks of a built tree. The release tree's include the g++ sanitizer suites (label gasan);
# --no-tests=error fails a tree configured without them (reconfigure with -DQUILM_CORO_ASAN=ON).
check-release:
	cd $(RELEASE) && $(CTEST) -LE gasan
check-gasan:
	cd $(RELEASE) && $(CTEST) -L gasan --no-tests=error
check-asan:
	cd $(ASAN) && $(SAN_ENV) $(CTEST)
check-tsan:
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L 'tsan|invariants'

test-release: build
	$(MAKE) --no-print-directory -k check-release check-gasan
test-gasan: build
	$(MAKE) --no-print-directory check-gasan
test-asan: build-asan
	$(MAKE) --no-print-directory check-asan
test-tsan: build-tsan
	$(MAKE) --no-print-directory check-tsan

# Each tree's checks run while the next tree builds (scripts/overlap.sh); any failure fails the run.
MAKE_Q := $(MAKE) --no-print-directory
test: deps
	@scripts/overlap.sh \
	  "$(MAKE_Q) build" "$(MAKE_Q) -k check-release check-gasan" \
	  "$(MAKE_Q) build-asan" "$(MAKE_Q) check-asan" \
	  "$(MAKE_Q) build-tsan" "$(MAKE_Q) check-tsan"

# Each bench prints its own MISSED targets; one that misses does not stop the others.
bench: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target quilm_benches quilm-judge
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b; done
	-@echo "== bench/workspace"; bench/workspace --typing 10000 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/burst"; bench/burst --rounds 20 $(RELEASE)/src/server/quilm-lsp
	-@bench/burst --rounds 50 --chains 100,60 --cores 2 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --new-documents"; \
	  bench/workspace --new-documents 1000,4000,10000 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --big-files"; bench/workspace --big-files 10,50 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --select-list"; bench/workspace --select-list 5,50 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --project-big"; bench/workspace --project-big 20 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --project-big (files on disk at the 64 MiB cap)"; \
	  bench/workspace --project-big 70 --project-kinds on-disk,on-disk-ids,on-disk-sum \
	  $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --project-big (20,000 UNION ALL branches)"; \
	  bench/workspace --project-big 0.82 --project-kinds union $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --loading"; bench/workspace --loading $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/workspace --session"; bench/workspace --session 1700 $(RELEASE)/src/server/quilm-lsp
	-@echo "== bench/deep_paths"; bench/deep_paths $(RELEASE)/src/server/quilm-lsp
	-@echo "== quilm-judge (rewrites that keep meaning, over examples/ and 2,000 generated models)"; \
	  $(RELEASE)/tools/quilm-judge check --generate 2000 --seed 1 examples

clean:
	rm -rf build
