// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Integrated graphics on the root bus, discrete graphics present.
 *
 * XTRM becomes ATRM, the discrete GPU's ROM method, when the driver captured the
 * discrete option ROM and the board runs in a hybrid mode with the integrated device
 * primary. PB2_ is renamed to the discrete root port's name.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "KTBDFIG1", 0x00001000)
{
    External (\_SB.PCI0, DeviceObj)
    External (\_SB.PCI0.PB2_, DeviceObj)
    External (\_SB.DFRM, MethodObj, BuffObj, {IntObj, IntObj})

    Scope (\_SB.PCI0.PB2_)
    {
        Device (DGF1)
        {
            Name (_ADR, Zero)
            // A piece of the discrete option ROM copy in the display data area.
            Method (XTRM, 2, Serialized)
            {
                Return (\_SB.DFRM (Arg0, Arg1))
            }

            Method (DGRM, 0, NotSerialized)
            {
                Return (XTRM (Zero, 0x1000))
            }
        }
    }

    Scope (\_SB.PCI0)
    {
        Method (HGR1, 0, NotSerialized)
        {
            Return (\_SB.PCI0.PB2_.DGF1.XTRM (Zero, 0x1000))
        }
    }
}
