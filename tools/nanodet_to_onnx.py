#!/usr/bin/python3
"""Converts NanoDet's TensorFlow.js graph (model.json + weights) into ONNX
that OpenCV 4.6's importer reads.

The graph came from ONNX through TensorFlow, so every convolution sits
between transposes to and from NHWC. We emit ONNX in NCHW with the same
transposes and then drop each transpose pair that cancels, fold constant
sub-graphs, and fold each convolution's bias into the convolution: OpenCV
then sees plain Conv, LeakyRelu, Concat, Resize, Split, Reshape.

usage: nanodet_to_onnx.py nanodet.json nanodet.bin out.onnx
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

NHWC_TO_NCHW = [0, 3, 1, 2]
NCHW_TO_NHWC = [0, 2, 3, 1]


def load_weights(manifest, blob):
    """The weights file is the manifest's tensors back to back; float16
    ones are stored quantised and come back as float32."""
    out, offset = {}, 0
    for w in manifest[0]["weights"]:
        shape = [int(s) for s in w["shape"]]
        count = int(np.prod(shape)) if shape else 1
        quant = w.get("quantization")
        if quant and quant["dtype"] == "float16":
            dtype, size = np.float16, 2
        elif w["dtype"] == "float32":
            dtype, size = np.float32, 4
        elif w["dtype"] == "int32":
            dtype, size = np.int32, 4
        else:
            raise SystemExit(f"unsupported weight type {w['dtype']} for {w['name']}")
        raw = np.frombuffer(blob, dtype=dtype, count=count, offset=offset)
        offset += count * size
        array = raw.reshape(shape)
        out[w["name"]] = array.astype(np.float32) if dtype == np.float16 else array.copy()
    if offset != len(blob):
        raise SystemExit(f"weights file holds {len(blob)} bytes, the manifest {offset}")
    return out


def convert(graph_json, blob):
    model = json.loads(graph_json)
    consts = load_weights(model["weightsManifest"], blob)
    nodes = model["modelTopology"]["node"]
    by_name = {n["name"]: n for n in nodes}
    producer = {}  # ONNX tensor name -> node, for the passes below
    onnx_nodes, inits = [], {}
    counter = [0]

    def name(base):
        counter[0] += 1
        return f"{base}__{counter[0]}"

    def const_of(ref):
        return consts.get(ref.split(":")[0]) if not ref.endswith(":1") else None

    def emit(op, inputs, output, **attrs):
        node = helper.make_node(op, inputs, [output] if isinstance(output, str) else output, **attrs)
        onnx_nodes.append(node)
        return node

    def initializer(base, array):
        n = name(base)
        inits[n] = array
        return n

    def tensor(ref):
        ref = ref[1:] if ref.startswith("^") else ref
        if ref.split(":")[0] in consts:
            return initializer(ref.split(":")[0], consts[ref.split(":")[0]])
        return ref

    for n in nodes:
        op, out, ins = n["op"], n["name"], n.get("input", [])
        attr = n.get("attr", {})
        if op == "Const" or op == "Placeholder":
            continue
        values = [const_of(i) for i in ins]
        if all(v is not None for v in values):  # fold constant sub-graphs
            if op == "SparseToDense":
                idx, shape, vals, default = values
                dense = np.full([int(s) for s in shape], default, dtype=vals.dtype)
                if idx.size:
                    dense[tuple(idx.T)] = vals
                consts[out] = dense
            elif op in ("Add", "AddV2"):
                consts[out] = values[0] + values[1]
            else:
                raise SystemExit(f"cannot fold constant {op} {out}")
            continue
        if op == "Transpose":
            emit("Transpose", [tensor(ins[0])], out, perm=[int(p) for p in values[1]])
        elif op in ("Pad", "PadV2"):
            pads = values[1].astype(np.int64)
            onnx_pads = np.concatenate([pads[:, 0], pads[:, 1]])
            inputs = [tensor(ins[0]), initializer(out + "_pads", onnx_pads)]
            if op == "PadV2":
                inputs.append(initializer(out + "_value", np.array(values[2], np.float32)))
            emit("Pad", inputs, out, mode="constant")
        elif op == "Conv2D":
            filt = values[1]  # HWIO
            strides = [int(s) for s in attr["strides"]["list"]["i"]]
            dil = [int(s) for s in attr["dilations"]["list"]["i"]]
            if attr["padding"]["s"] != "VkFMSUQ=":  # base64 of VALID
                raise SystemExit(f"{out}: only VALID padding is expected")
            nchw = name(out + "_nchw")
            emit("Transpose", [tensor(ins[0])], nchw, perm=NHWC_TO_NCHW)
            weight = initializer(out + "_w", np.ascontiguousarray(filt.transpose(3, 2, 0, 1)))
            conv = name(out + "_conv")
            emit("Conv", [nchw, weight], conv, kernel_shape=list(filt.shape[:2]),
                 strides=strides[1:3], dilations=dil[1:3], pads=[0, 0, 0, 0])
            emit("Transpose", [conv], out, perm=NCHW_TO_NHWC)
        elif op == "MaxPool":
            k = [int(s) for s in attr["ksize"]["list"]["i"]]
            s = [int(s) for s in attr["strides"]["list"]["i"]]
            nchw, pooled = name(out + "_nchw"), name(out + "_pool")
            emit("Transpose", [tensor(ins[0])], nchw, perm=NHWC_TO_NCHW)
            emit("MaxPool", [nchw], pooled, kernel_shape=k[1:3], strides=s[1:3])
            emit("Transpose", [pooled], out, perm=NCHW_TO_NHWC)
        elif op == "ResizeBilinear":
            # OpenCV 4.6 takes Resize with explicit output sizes, not scales.
            nchw, resized = name(out + "_nchw"), name(out + "_resize")
            height, width = (int(v) for v in values[1])
            emit("Transpose", [tensor(ins[0])], nchw, perm=NHWC_TO_NCHW)
            sizes = initializer(out + "_sizes", np.array([1, 0, height, width], np.int64))
            roi = initializer(out + "_roi", np.array([], np.float32))
            scales = initializer(out + "_scales", np.array([], np.float32))
            emit("Resize", [nchw, roi, scales, sizes], resized, mode="linear",
                 coordinate_transformation_mode="half_pixel")
            emit("Transpose", [resized], out, perm=NCHW_TO_NHWC)
        elif op in ("Add", "AddV2"):
            emit("Add", [tensor(i) for i in ins], out)
        elif op == "LeakyRelu":
            emit("LeakyRelu", [tensor(ins[0])], out, alpha=float(attr["alpha"]["f"]))
        elif op == "Sigmoid":
            emit("Sigmoid", [tensor(ins[0])], out)
        elif op == "Identity":
            emit("Identity", [tensor(ins[0])], out)
        elif op == "ConcatV2":
            axis = int(values[-1])
            emit("Concat", [tensor(i) for i in ins[:-1]], out, axis=axis)
        elif op == "SplitV":
            split = [int(v) for v in values[1]]
            emit("Split", [tensor(ins[0])], [out, out + ":1"], axis=int(values[2]), split=split)
        elif op == "Reshape":
            shape = initializer(out + "_shape", values[1].astype(np.int64))
            emit("Reshape", [tensor(ins[0]), shape], out)
        else:
            raise SystemExit(f"unsupported operation {op} ({out})")

    onnx_nodes = simplify(onnx_nodes, inits)
    shape = [int(d["size"]) for d in
             by_name["input_1"]["attr"]["shape"]["shape"]["dim"]]
    outputs = sorted((o.split(":")[0], [int(d["size"]) for d in v["tensorShape"]["dim"]])
                     for o, v in model["signature"]["outputs"].items())
    graph = helper.make_graph(
        onnx_nodes, "nanodet",
        [helper.make_tensor_value_info("input_1", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info(o, TensorProto.FLOAT, d) for o, d in outputs],
        [numpy_helper.from_array(np.asarray(v), k) for k, v in inits.items()])
    result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)],
                               producer_name="tavro nanodet_to_onnx")
    fill_resize_channels(result)
    onnx.checker.check_model(result)
    return result


def fill_resize_channels(model):
    """Resize's sizes need the channel count: that of the convolution the
    resized tensor comes from through channel-keeping operations."""
    made = {o: n for n in model.graph.node for o in n.output}
    inits = {i.name: i for i in model.graph.initializer}

    def channels(tensor):
        node = made[tensor]
        if node.op_type == "Conv":
            return inits[node.input[1]].dims[0]
        if node.op_type in ("Add", "LeakyRelu", "Resize", "Transpose", "Sigmoid"):
            return channels(node.input[0])
        raise SystemExit(f"channels of {tensor} ({node.op_type}) unknown")

    for node in model.graph.node:
        if node.op_type == "Resize":
            sizes = numpy_helper.to_array(inits[node.input[3]]).copy()
            sizes[1] = channels(node.input[0])
            inits[node.input[3]].CopyFrom(numpy_helper.from_array(sizes, node.input[3]))


def simplify(nodes, inits):
    """Drops transpose pairs that cancel and folds a constant bias added
    right after a convolution into that convolution."""
    def consumers(tensor):
        return [n for n in nodes if tensor in n.input]

    def rename(old, new):
        for n in nodes:
            for i, v in enumerate(n.input):
                if v == old:
                    n.input[i] = new

    changed = True
    while changed:
        changed = False
        made = {o: n for n in nodes for o in n.output}
        for n in list(nodes):
            if n.op_type != "Transpose":
                continue
            first = made.get(n.input[0])
            if first is None or first.op_type != "Transpose":
                continue
            p1 = list(first.attribute[0].ints)
            p2 = list(n.attribute[0].ints)
            if [p1[i] for i in p2] == list(range(len(p1))):
                rename(n.output[0], first.input[0])
                nodes.remove(n)
                if not consumers(first.output[0]):
                    nodes.remove(first)
                changed = True
                break
        if changed:
            continue
        for n in list(nodes):
            # Conv -> Transpose(to NHWC) -> Add(bias): the bias joins the Conv.
            if n.op_type != "Add" or n.input[1] not in inits or inits[n.input[1]].ndim != 1:
                continue
            back = made.get(n.input[0])
            conv = made.get(back.input[0]) if back is not None and back.op_type == "Transpose" else None
            if conv is None or conv.op_type != "Conv" or len(consumers(back.output[0])) != 1:
                continue
            conv.input.append(n.input[1])
            rename(n.output[0], back.output[0])
            nodes.remove(n)
            changed = True
            break
    used = {i for n in nodes for i in n.input}
    for k in [k for k in inits if k not in used]:
        del inits[k]
    return nodes


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        graph_json = f.read()
    with open(sys.argv[2], "rb") as f:
        blob = f.read()
    model = convert(graph_json, blob)
    tmp = sys.argv[3] + ".part"
    onnx.save(model, tmp)
    os.replace(tmp, sys.argv[3])


if __name__ == "__main__":
    main()
