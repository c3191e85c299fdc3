#!/usr/bin/env python3
"""Writes small stand-in ONNX models for the tests.

Usage: make_test_models.py OUTDIR

Each stand-in has exactly the inputs and outputs the editor reads from the real model it stands in
for, and computes something simple enough that a test can predict every output value. Opset and IR
version are pinned so that the ONNX Runtime of the build root (1.21) loads them.

Files written into OUTDIR:
  lama-standin.onnx      inpainting: inputs "image" [batch,3,512,512] and "mask" [batch,1,512,512]
                         (float), output "output" [1,3,512,512] on the 0..255 scale:
                         image * 255 * (1 - mask) + 128 * mask
  lama-wrong-size.onnx   the same inputs, but "output" is only [1,3,64,64] (the top-left corner)
  scale-standin.onnx     one input "x" [1,3,height,width] and one output "y" = 2 * x
  not-a-model.onnx       a text file, not an ONNX model
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, checker, helper, numpy_helper

OPSET = 13
IR_VERSION = 7


def constant(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name=name)


def finish(graph):
    model = helper.make_model(graph, producer_name="keldane-test-models",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = IR_VERSION
    checker.check_model(model)
    return model


def lama_inputs():
    return [
        helper.make_tensor_value_info("image", TensorProto.FLOAT, ["batch", 3, 512, 512]),
        helper.make_tensor_value_info("mask", TensorProto.FLOAT, ["batch", 1, 512, 512]),
    ]


def lama_nodes(result):
    """Nodes computing image * 255 * (1 - mask) + 128 * mask into `result`."""
    return [
        helper.make_node("Mul", ["image", "k255"], ["scaled"]),
        helper.make_node("Sub", ["one", "mask"], ["keep"]),
        helper.make_node("Mul", ["scaled", "keep"], ["kept"]),
        helper.make_node("Mul", ["mask", "k128"], ["grey"]),
        helper.make_node("Add", ["kept", "grey"], [result]),
    ]


def lama_constants():
    return [constant("k255", 255.0), constant("one", 1.0), constant("k128", 128.0)]


def lama_standin():
    graph = helper.make_graph(
        lama_nodes("output"), "lama-standin", lama_inputs(),
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 512, 512])],
        initializer=lama_constants())
    return finish(graph)


def lama_wrong_size():
    nodes = lama_nodes("full") + [
        helper.make_node("Slice", ["full", "starts", "ends"], ["output"]),
    ]
    initializers = lama_constants() + [
        constant("starts", [0, 0, 0, 0], np.int64),
        constant("ends", [1, 3, 64, 64], np.int64),
    ]
    graph = helper.make_graph(
        nodes, "lama-wrong-size", lama_inputs(),
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 64, 64])],
        initializer=initializers)
    return finish(graph)


def scale_standin():
    graph = helper.make_graph(
        [helper.make_node("Mul", ["x", "two"], ["y"])], "scale-standin",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3, "height", "width"])],
        initializer=[constant("two", 2.0)])
    return finish(graph)


def write_atomically(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_test_models.py OUTDIR\n")
        return 2
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    models = {
        "lama-standin.onnx": lama_standin,
        "lama-wrong-size.onnx": lama_wrong_size,
        "scale-standin.onnx": scale_standin,
    }
    for name, build in models.items():
        write_atomically(os.path.join(outdir, name), build().SerializeToString())
    write_atomically(os.path.join(outdir, "not-a-model.onnx"), b"This is a text file, not an ONNX model.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
