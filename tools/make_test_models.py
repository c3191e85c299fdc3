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

YOLO26 detection stand-ins: input "images" [1,3,S,S]; output "output0" holds 300 constant rows
(x1, y1, x2, y2, score, class and, for segmentation models, 32 mask coefficients) and, for
segmentation models, "output1" [1,32,S/4,S/4] the prototypes. At S = 128 the rows are:
  0: box (16,16)-(112,112), score 0.9, class 0, coefficient 0 = 1
  1: box (0,0)-(128,128),   score 0.5, class 2, coefficient 0 = -1
  2: box (8,72)-(40,120),   score 0.4, class 15, coefficient 0 = 1
  3: box (0,0)-(64,64),     score 0.3, class 1
  4-299: all 0
Prototype 0 is +1 on the grid cells [8,24) x [8,24) and -1 elsewhere; the other prototypes are 0.
  yolo26-seg.onnx              the segmentation model above
  yolo26-box.onnx              box-only: output0 [1,300,6] with the rows' first six values
  yolo26-seg-nan-row.onnx      row 3 starts with NaN
  yolo26-seg-nan-prototype.onnx  one prototype value of plane 5 is NaN
  yolo26-seg-rows6.onnx        a segmentation model whose output0 is [1,300,6]
  yolo26-seg-640.onnx          S = 640 (rows scaled by 5, prototypes all -1)
  yolo26-seg-dynamic-batch.onnx  the same with input ["batch",3,640,640]
  yolo26-seg-640x480.onnx      input [1,3,640,480] (not square)
  yolo26-seg-1600.onnx         input [1,3,1600,1600] (too large)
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


YOLO_ROWS = 300
YOLO_PLANES = 32


def yolo_rows(scale=1.0, segmentation=True):
    """The constant rows of the YOLO26 stand-ins at S = 128 * scale."""
    width = 6 + YOLO_PLANES if segmentation else 6
    rows = np.zeros((YOLO_ROWS, width), dtype=np.float32)
    boxes = [
        ([16, 16, 112, 112], 0.9, 0, 1.0),
        ([0, 0, 128, 128], 0.5, 2, -1.0),
        ([8, 72, 40, 120], 0.4, 15, 1.0),
        ([0, 0, 64, 64], 0.3, 1, 0.0),
    ]
    for index, (box, score, cls, coefficient) in enumerate(boxes):
        rows[index, 0:4] = np.array(box, dtype=np.float32) * scale
        rows[index, 4] = score
        rows[index, 5] = cls
        if segmentation:
            rows[index, 6] = coefficient
    return rows


def yolo_prototypes(grid=32):
    prototypes = np.zeros((1, YOLO_PLANES, grid, grid), dtype=np.float32)
    prototypes[0, 0, :, :] = -1.0
    prototypes[0, 0, 8:24, 8:24] = 1.0
    return prototypes


def yolo_model(name, input_shape, rows, prototypes=None, prototype_fill=None, side=128):
    """A YOLO26 stand-in: "images" in, constant "output0" (and "output1") out. prototype_fill makes
    output1 [1,32,side/4,side/4] of one value without storing it."""
    nodes = [helper.make_node("Identity", ["rows"], ["output0"])]
    initializers = [numpy_helper.from_array(rows.reshape((1,) + rows.shape), name="rows")]
    outputs = [helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, rows.shape[0], rows.shape[1]])]
    if prototypes is not None:
        nodes.append(helper.make_node("Identity", ["prototypes"], ["output1"]))
        initializers.append(numpy_helper.from_array(prototypes, name="prototypes"))
        outputs.append(helper.make_tensor_value_info("output1", TensorProto.FLOAT, list(prototypes.shape)))
    elif prototype_fill is not None:
        grid = side // 4
        nodes.append(helper.make_node("ConstantOfShape", ["prototype_shape"], ["output1"],
                                      value=numpy_helper.from_array(np.array([prototype_fill], dtype=np.float32))))
        initializers.append(constant("prototype_shape", [1, YOLO_PLANES, grid, grid], np.int64))
        outputs.append(helper.make_tensor_value_info("output1", TensorProto.FLOAT, [1, YOLO_PLANES, grid, grid]))
    graph = helper.make_graph(nodes, name,
                              [helper.make_tensor_value_info("images", TensorProto.FLOAT, input_shape)],
                              outputs, initializer=initializers)
    return finish(graph)


def yolo_seg():
    return yolo_model("yolo26-seg", [1, 3, 128, 128], yolo_rows(), yolo_prototypes())


def yolo_box():
    return yolo_model("yolo26-box", [1, 3, 128, 128], yolo_rows(segmentation=False))


def yolo_seg_nan_row():
    rows = yolo_rows()
    rows[3, 0] = np.nan
    return yolo_model("yolo26-seg-nan-row", [1, 3, 128, 128], rows, yolo_prototypes())


def yolo_seg_nan_prototype():
    prototypes = yolo_prototypes()
    prototypes[0, 5, 3, 4] = np.nan
    return yolo_model("yolo26-seg-nan-prototype", [1, 3, 128, 128], yolo_rows(), prototypes)


def yolo_seg_rows6():
    return yolo_model("yolo26-seg-rows6", [1, 3, 128, 128], yolo_rows(segmentation=False), yolo_prototypes())


def yolo_seg_640():
    return yolo_model("yolo26-seg-640", [1, 3, 640, 640], yolo_rows(5.0), prototype_fill=-1.0, side=640)


def yolo_seg_dynamic_batch():
    return yolo_model("yolo26-seg-dynamic-batch", ["batch", 3, 640, 640], yolo_rows(5.0), prototype_fill=-1.0,
                      side=640)


def yolo_seg_640x480():
    return yolo_model("yolo26-seg-640x480", [1, 3, 640, 480], yolo_rows(5.0), prototype_fill=-1.0, side=640)


def yolo_seg_1600():
    return yolo_model("yolo26-seg-1600", [1, 3, 1600, 1600], yolo_rows(12.5), prototype_fill=-1.0, side=1600)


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
        "yolo26-seg.onnx": yolo_seg,
        "yolo26-box.onnx": yolo_box,
        "yolo26-seg-nan-row.onnx": yolo_seg_nan_row,
        "yolo26-seg-nan-prototype.onnx": yolo_seg_nan_prototype,
        "yolo26-seg-rows6.onnx": yolo_seg_rows6,
        "yolo26-seg-640.onnx": yolo_seg_640,
        "yolo26-seg-dynamic-batch.onnx": yolo_seg_dynamic_batch,
        "yolo26-seg-640x480.onnx": yolo_seg_640x480,
        "yolo26-seg-1600.onnx": yolo_seg_1600,
    }
    for name, build in models.items():
        write_atomically(os.path.join(outdir, name), build().SerializeToString())
    write_atomically(os.path.join(outdir, "not-a-model.onnx"), b"This is a text file, not an ONNX model.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
